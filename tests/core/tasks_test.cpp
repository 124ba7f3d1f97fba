// The application's task group: tasks wait on its stop signal and are all joined when it stops.
#include "core/pool.hpp"
#include "core/tasks.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

TEST(TaskGroup, StopWakesWaitingTasksAndJoinsThemAll)
{
    TaskGroup group;
    std::atomic<int> woken { 0 };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(group.spawn([&](const StopSignal& stop) {
            // A loop like the heartbeat's: its long wait ends as soon as the group stops.
            while (!stop.wait_for(1h)) { }
            ++woken;
        }));
    }
    auto t0 = std::chrono::steady_clock::now();
    group.stop_and_join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(woken, 4);
    EXPECT_EQ(group.running(), 0u);
    // A stopped group starts nothing more, and stopping again is harmless.
    EXPECT_FALSE(group.spawn([](const StopSignal&) { FAIL() << "ran after the stop"; }));
    group.stop_and_join();
}

TEST(TaskGroup, FinishedAndThrowingTasksAreReapedWithoutStopping)
{
    TaskGroup group;
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(group.spawn([&](const StopSignal& stop) {
            ++ran;
            EXPECT_FALSE(stop.stop_requested());
            if (ran % 2)
                throw std::runtime_error("a task that throws ends like one that returns");
        }));
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (group.running() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran, 50);
    EXPECT_EQ(group.running(), 0u);
    EXPECT_FALSE(group.stop_requested());
}

TEST(TaskGroup, StopWakersRunOnceAtTheStopOnlyWhileRegistered)
{
    TaskGroup group;
    std::atomic<int> woken { 0 }, dropped_woken { 0 };
    std::atomic<bool> registered { false };
    // A task blocked in a wait of its own (a condition here, a socket read in the application):
    // its waker ends the wait.
    std::mutex mutex;
    std::condition_variable cv;
    bool wake_flag = false;
    ASSERT_TRUE(group.spawn([&](const StopSignal& stop) {
        auto waker = stop.on_stop([&] {
            std::lock_guard lock(mutex);
            wake_flag = true;
            cv.notify_all();
            ++woken;
        });
        // A registration dropped before the stop is never called.
        {
            auto dropped = stop.on_stop([&] { ++dropped_woken; });
        }
        registered = true;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return wake_flag; });
    }));
    while (!registered)
        std::this_thread::sleep_for(1ms);
    group.stop_and_join();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(dropped_woken, 0);

    // Registered after the stop: it runs at once.
    TaskGroup late;
    std::atomic<int> late_woken { 0 };
    std::atomic<bool> go { false };
    ASSERT_TRUE(late.spawn([&](const StopSignal& stop) {
        while (!go)
            std::this_thread::sleep_for(1ms);
        auto waker = stop.on_stop([&] { ++late_woken; });
        EXPECT_EQ(late_woken, 1);
    }));
    late.request_stop();
    go = true;
    late.stop_and_join();
    EXPECT_EQ(late_woken, 1);
}

TEST(ThreadPool, ShutdownJoinsEveryThreadAndWaitsOnlyAsLongAsAllowed)
{
    ThreadPool pool("qv-test", 4);
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 20; ++i)
        pool.post([&] {
            std::this_thread::sleep_for(2ms);
            ++ran;
        });
    pool.shutdown();
    EXPECT_EQ(ran, 20); // queued jobs still ran
    EXPECT_EQ(pool.threads(), 0u);
    // After the shutdown a job runs on the caller's thread.
    auto caller = std::this_thread::get_id();
    std::thread::id where;
    pool.post([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, caller);

    // A job that runs past the limit: the shutdown says so instead of waiting, and a later one
    // joins it once it ends.
    ThreadPool slow("qv-test-slow", 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    slow.post([released] { released.wait(); });
    while (slow.threads() == 0)
        std::this_thread::sleep_for(1ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow.shutdown_within(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    release.set_value();
    EXPECT_TRUE(slow.shutdown_within(10s));
    EXPECT_EQ(slow.threads(), 0u);
}
