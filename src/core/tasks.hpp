// A group of background threads with one owner: each task gets a stop signal it waits on instead
// of sleeping, and the owner stops and joins them all (at the latest when the group is
// destroyed), so no thread outlives what it works on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

class TaskGroup;

// A registration made with StopSignal::on_stop; dropping it ends the registration (waiting for
// a wake call that is running at that moment).
class StopWaker {
public:
    StopWaker() = default;
    ~StopWaker() { reset(); }
    StopWaker(StopWaker&& other) noexcept
        : m_group(std::exchange(other.m_group, nullptr))
        , m_id(other.m_id)
    {
    }
    StopWaker& operator=(StopWaker&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_group = std::exchange(other.m_group, nullptr);
            m_id = other.m_id;
        }
        return *this;
    }
    StopWaker(const StopWaker&) = delete;
    StopWaker& operator=(const StopWaker&) = delete;
    void reset();

private:
    friend class StopSignal;
    StopWaker(TaskGroup* group, std::uint64_t id)
        : m_group(group)
        , m_id(id)
    {
    }
    TaskGroup* m_group = nullptr;
    std::uint64_t m_id = 0;
};

// What a task sees of its group's stop request.
class StopSignal {
public:
    bool stop_requested() const;
    // Waits up to `limit`; true when the group was asked to stop (at once or meanwhile).
    bool wait_for(std::chrono::milliseconds limit) const;
    // For a task that blocks elsewhere (a read on a socket, a wait of its own): `wake` runs once
    // when the group is asked to stop (at once when it already was), for as long as the
    // returned registration lives. It must not block: shut a socket down, notify a condition.
    [[nodiscard]] StopWaker on_stop(std::function<void()> wake) const;

private:
    friend class TaskGroup;
    explicit StopSignal(TaskGroup& group)
        : m_group(&group)
    {
    }
    TaskGroup* m_group;
};

class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup() { stop_and_join(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Runs `task` on a thread of the group. False (and nothing runs) once the group stops, or
    // when no thread can be started.
    bool spawn(std::function<void(const StopSignal&)> task);
    // Asks every task to stop and wakes those waiting, without waiting for them.
    void request_stop();
    // Asks every task to stop, wakes those waiting, and joins them all. Tasks started by a
    // task while this runs are refused. Must not be called from a task of the group.
    void stop_and_join();
    bool stop_requested() const;
    // Tasks still running (tests).
    std::size_t running() const;

private:
    friend class StopSignal;
    friend class StopWaker;
    struct Task {
        std::thread thread;
        bool done = false;
    };
    void reap_finished(); // joins finished threads; caller holds m_mutex

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    bool m_stop = false;
    std::list<Task> m_tasks;
    // Held while wake calls run, so a registration never ends in the middle of one.
    std::mutex m_wakers_mutex;
    std::map<std::uint64_t, std::function<void()>> m_wakers;
    std::uint64_t m_next_waker = 1;
    bool m_woken = false;
};

} // namespace qv
