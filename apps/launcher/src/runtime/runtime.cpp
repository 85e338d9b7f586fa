#include "runtime/runtime.hpp"

#include <algorithm>
#include <system_error>

#include "platform/os_error.hpp"

namespace marrowfell::runtime {

Result<std::shared_ptr<Runtime>> Runtime::create() {
    const std::size_t hardware = std::thread::hardware_concurrency();
    return create(std::max<std::size_t>(hardware, 2));
}

Result<std::shared_ptr<Runtime>> Runtime::create(std::size_t threads) {
    try {
        auto runtime = std::make_shared<Runtime>(Private{});
        runtime->start_threads(std::max<std::size_t>(threads, 1));
        return runtime;
    } catch (const std::system_error& error) {
        // Starting a thread is what fails here; its code is an errno value.
        return fail("Failed to create runtime: " + platform::os_message(error.code().value()));
    } catch (const std::bad_alloc&) {
        return fail("Failed to create runtime: " + platform::os_message(ENOMEM));
    }
}

Runtime::Runtime(Private)
    : io_(std::make_shared<asio::io_context>()), idle_guard_(asio::make_work_guard(*io_)) {}

void Runtime::start_threads(std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // On failure the destructor (run as the shared_ptr unwinds) stops and joins the
        // threads already started.
        threads_.emplace_back([io = io_] { io->run(); });
    }
}

Runtime::~Runtime() {
    stop_.request_stop();
    idle_guard_.reset();
    const bool on_own_thread = std::any_of(threads_.begin(), threads_.end(), [](const auto& t) {
        return t.get_id() == std::this_thread::get_id();
    });
    if (on_own_thread) {
        // Only reachable if a task smuggled a handle in and released it last. A thread
        // cannot join itself: the pool is left to finish its queue and the threads
        // are detached. Tasks hold nothing of the Runtime but its stop token.
        for (std::thread& thread : threads_) thread.detach();
        return;
    }
    // The queued tasks still run (they see the stop request) before the threads return.
    join_threads();
}

void Runtime::join_threads() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void Runtime::spawn(std::function<void()> task) {
    asio::post(*io_, std::move(task));
}

}  // namespace marrowfell::runtime
