#include "runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace marrowfell::runtime {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<Runtime> make_runtime() {
    Result<std::shared_ptr<Runtime>> made = Runtime::create();
    if (!made) throw std::runtime_error(made.error().message);
    return *made;
}

TEST(Runtime, DefaultPoolHasAtLeastTwoThreads) {
    EXPECT_GE(make_runtime()->thread_count(), 2u);
}

TEST(Runtime, BlockOnRunsOnAWorkerAndReturnsTheResult) {
    const auto runtime = make_runtime();
    const auto caller = std::this_thread::get_id();
    const auto [value, worker] =
        runtime->block_on([] { return std::make_pair(42, std::this_thread::get_id()); });
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, caller);

    int side_effect = 0;
    runtime->block_on([&] { side_effect = 7; });  // void result
    EXPECT_EQ(side_effect, 7);
    EXPECT_THROW(runtime->block_on([]() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

TEST(Runtime, DestroyingTheRuntimeWaitsForSpawnedWork) {
    std::atomic<bool> finished{false};
    {
        const auto runtime = make_runtime();
        runtime->spawn([&] {
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished.load());
}

// A task that only ends when asked to: without the stop request the destructor would
// wait for ever (the test would time out).
TEST(Runtime, DestroyingTheRuntimeAsksRunningTasksToStop) {
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> running{false};
    {
        const auto runtime = make_runtime();
        runtime->spawn([&, stop = runtime->stop_token()] {
            running = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            saw_stop = true;
        });
        while (!running) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(saw_stop.load());
}

// Thread creation is made to fail in a child process: as an unprivileged user whose
// process limit leaves room for only one more thread, the second thread cannot start.
// The runtime must report it, not wait for the thread that did start.
void create_with_room_for_one_thread() {
    if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(3);
    const rlimit two{2, 2};
    if (setrlimit(RLIMIT_NPROC, &two) != 0) std::_Exit(4);
    const auto made = Runtime::create(4);
    if (made) std::_Exit(5);
    std::cerr << made.error().message << std::endl;
    std::_Exit(0);
}

TEST(RuntimeDeathTest, ThreadCreationFailureIsReported) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the child takes another user's identity so that its "
                        "process limit can leave room for one thread only";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(create_with_room_for_one_thread(), ::testing::ExitedWithCode(0),
                R"(^Failed to create runtime: Resource temporarily unavailable \(os error 11\))");
}

}  // namespace
}  // namespace marrowfell::runtime
