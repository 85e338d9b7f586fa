#include "runtime/runtime.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"

namespace marrowfell::runtime {

Result<std::shared_ptr<Runtime>> Runtime::create() {
    const std::size_t hardware = std::thread::hardware_concurrency();
    return create(std::max<std::size_t>(hardware, 2));
}

Result<std::shared_ptr<Runtime>> Runtime::create(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    try {
        auto pool = std::make_unique<asio::thread_pool>(threads);
        return std::make_shared<Runtime>(Private{}, std::move(pool), threads);
    } catch (const std::system_error& error) {
        // Thread creation is the only thing here that fails; its code is an errno.
        return fail("Failed to create runtime: " + platform::os_message(error.code().value()));
    } catch (const std::bad_alloc&) {
        return fail("Failed to create runtime: " + platform::os_message(ENOMEM));
    }
}

Runtime::Runtime(Private, std::unique_ptr<asio::thread_pool> pool, std::size_t threads)
    : pool_(std::move(pool)), threads_(threads) {}

Runtime::~Runtime() {
    stop_.request_stop();
    if (pool_->get_executor().running_in_this_thread()) {
        // Only reachable if a task smuggled a handle in and released it last. A thread
        // cannot join itself, so a helper thread joins the pool once this task returns.
        std::thread([pool = std::move(pool_)] { pool->join(); }).detach();
        return;
    }
    // join() (not stop()) lets queued tasks run, so their captures are released by
    // running code that sees the stop request rather than dropped unrun.
    pool_->join();
}

void Runtime::spawn(std::function<void()> task) {
    asio::post(*pool_, std::move(task));
}

}  // namespace marrowfell::runtime
