// A group of background threads with one owner: each task gets a stop signal it waits on instead
// of sleeping, and the owner stops and joins them all (at the latest when the group is
// destroyed), so no thread outlives what it works on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace qv {

class TaskGroup;

// What a task sees of its group's stop request.
class StopSignal {
public:
    bool stop_requested() const;
    // Waits up to `limit`; true when the group was asked to stop (at once or meanwhile).
    bool wait_for(std::chrono::milliseconds limit) const;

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
    // Asks every task to stop, wakes those waiting, and joins them all. Tasks started by a
    // task while this runs are refused. Must not be called from a task of the group.
    void stop_and_join();
    bool stop_requested() const;
    // Tasks still running (tests).
    std::size_t running() const;

private:
    friend class StopSignal;
    struct Task {
        std::thread thread;
        bool done = false;
    };
    void reap_finished(); // joins finished threads; caller holds m_mutex

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    bool m_stop = false;
    std::list<Task> m_tasks;
};

} // namespace qv
