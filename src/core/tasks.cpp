#include "core/tasks.hpp"

#include <system_error>
#include <vector>

namespace qv {

bool StopSignal::stop_requested() const { return m_group->stop_requested(); }

bool StopSignal::wait_for(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_group->m_mutex);
    return m_group->m_wake.wait_for(lock, limit, [this] { return m_group->m_stop; });
}

StopWaker StopSignal::on_stop(std::function<void()> wake) const
{
    std::lock_guard lock(m_group->m_wakers_mutex);
    if (m_group->m_woken) {
        wake();
        return {};
    }
    auto id = m_group->m_next_waker++;
    m_group->m_wakers.emplace(id, std::move(wake));
    return StopWaker(m_group, id);
}

void StopWaker::reset()
{
    if (!m_group)
        return;
    std::lock_guard lock(m_group->m_wakers_mutex);
    m_group->m_wakers.erase(m_id);
    m_group = nullptr;
}

bool TaskGroup::spawn(std::function<void(const StopSignal&)> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return false;
    reap_finished();
    auto& slot = m_tasks.emplace_back();
    try {
        slot.thread = std::thread([this, &slot, task = std::move(task)] {
            try {
                task(StopSignal(*this));
            } catch (...) {
                // A task that throws ends like one that returned.
            }
            std::lock_guard done_lock(m_mutex);
            slot.done = true;
        });
    } catch (const std::system_error&) {
        m_tasks.pop_back();
        return false;
    }
    return true;
}

void TaskGroup::reap_finished()
{
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (it->done) {
            // The thread has left the task and only returns now; joining is immediate.
            it->thread.join();
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskGroup::request_stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    std::lock_guard lock(m_wakers_mutex);
    if (m_woken)
        return;
    m_woken = true;
    for (auto& [id, wake] : m_wakers) {
        try {
            wake();
        } catch (...) {
            // A wake call that throws has woken nothing; the others still run.
        }
    }
    m_wakers.clear();
}

void TaskGroup::stop_and_join()
{
    request_stop();
    std::list<Task> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& t : tasks) {
        if (t.thread.joinable())
            t.thread.join();
    }
}

bool TaskGroup::stop_requested() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

std::size_t TaskGroup::running() const
{
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& t : m_tasks)
        n += !t.done;
    return n;
}

} // namespace qv
