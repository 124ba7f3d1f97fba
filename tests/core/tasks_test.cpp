// The application's task group: tasks wait on its stop signal and are all joined when it stops.
#include "core/tasks.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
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
