// The launcher's worker pool: network work runs here, never on the window thread.
//
// Ownership: LauncherApp holds the Runtime through a shared_ptr and hands copies to
// whoever needs to submit work (DownloadManager::start takes one and lets it go before
// returning; block_on's caller keeps its own for the duration of the call). Tasks never
// hold a handle themselves, so the owner's last release is always what ends the pool,
// and it always happens on a thread outside the pool.
//
// Shutdown: destroying the Runtime first requests a stop through the token that tasks
// can read (stop_token()), then waits for every task that is running or queued. The
// network code watches that token and abandons its transfers at once, so closing the
// window in the middle of a download ends the process promptly instead of waiting for
// the download, and no worker thread is left running into process exit.
//
// Threads: create(), block_on() and spawn() may be called from any thread outside the
// pool. block_on() must not be called from a pool thread (it could wait on itself).
//
// The pool is an Asio io_context run by threads this class starts itself (rather than
// asio::thread_pool, whose constructor never returns when a thread after the first
// cannot be started: the threads already running wait for work that never ends).
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace marrowfell::runtime {

class Runtime {
public:
    // A pool with one thread per hardware thread, and at least two, so that a task
    // waiting on the network never keeps the pool from running another.
    // Failure text: "Failed to create runtime: <system message> (os error N)".
    static Result<std::shared_ptr<Runtime>> create();
    static Result<std::shared_ptr<Runtime>> create(std::size_t threads);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Runs `f` on a pool thread and returns its result to the caller, who waits.
    // An exception thrown by `f` is rethrown here.
    template <class F>
    auto block_on(F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        // The posted handler owns the task: the waiter may return and unwind while the
        // pool thread is still leaving the task's call.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        asio::post(*io_, [task] { (*task)(); });
        return result.get();
    }

    // Runs `task` on a pool thread without waiting for it. An exception escaping the
    // task ends the process, as an unhandled error on any thread would.
    void spawn(std::function<void()> task);

    // Set once the Runtime is being destroyed; long-running tasks should stop soon
    // after it is requested.
    std::stop_token stop_token() const { return stop_.get_token(); }

    std::size_t thread_count() const { return threads_.size(); }

private:
    // Only create() can name this, so only create() can construct (through make_shared).
    struct Private {
        explicit Private() = default;
    };

public:
    explicit Runtime(Private);

private:
    void start_threads(std::size_t count);  // throws std::system_error
    void join_threads();

    std::stop_source stop_;
    // Shared with the threads, so that it outlives them even in the detached case.
    std::shared_ptr<asio::io_context> io_;
    // Keeps the threads running while there is no work; released at shutdown so that
    // they finish the queued tasks and return.
    asio::executor_work_guard<asio::io_context::executor_type> idle_guard_;
    std::vector<std::thread> threads_;
};

}  // namespace marrowfell::runtime
