#include "core/pool.hpp"

#include <pthread.h>
#include <system_error>

namespace qv {

namespace {
    // The pool whose job runs on this thread, for WaitElsewhere.
    thread_local ThreadPool* t_pool = nullptr;
}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::size_t max_waiting)
    : m_name(std::move(name))
    , m_max(max_threads ? max_threads : 1)
    , m_max_waiting(max_waiting)
{
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        lock.unlock();
        job(); // after shutdown work still runs, on the caller's thread, so nothing is lost
        return;
    }
    m_queue.push_back(std::move(job));
    grow(lock);
}

void ThreadPool::grow(std::unique_lock<std::mutex>& lock)
{
    if (m_idle >= m_queue.size() || working() >= m_max) {
        m_cv.notify_one();
        return;
    }
    reap_finished();
    auto& slot = m_workers.emplace_back();
    try {
        slot.thread = std::thread([this, &slot] { worker_loop(slot); });
    } catch (const std::system_error&) {
        m_workers.pop_back();
        if (m_threads == 0) {
            // No thread at all to run it: run the queue here rather than lose it.
            auto queued = std::move(m_queue);
            m_queue.clear();
            lock.unlock();
            for (auto& j : queued) {
                try {
                    j();
                } catch (...) {
                }
            }
            lock.lock();
        }
        return;
    }
    ++m_threads;
}

ThreadPool::WaitElsewhere::WaitElsewhere()
{
    ThreadPool* pool = t_pool;
    if (!pool)
        return;
    std::unique_lock lock(pool->m_mutex);
    if (pool->m_waiting >= pool->m_max_waiting)
        return;
    m_pool = pool;
    ++pool->m_waiting;
    // The slot is free now: a job queued behind this one runs at once.
    if (!pool->m_queue.empty() && !pool->m_stopping)
        pool->grow(lock);
}

ThreadPool::WaitElsewhere::~WaitElsewhere()
{
    if (!m_pool)
        return;
    std::lock_guard lock(m_pool->m_mutex);
    --m_pool->m_waiting;
}

void ThreadPool::reap_finished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done) {
            // The thread has left its loop and only returns now; joining is immediate.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadPool::worker_loop(Worker& self)
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    t_pool = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A thread started while another one waited elsewhere is one too many once that wait
        // is over: it leaves rather than let the pool work past its cap.
        if (working() > m_max)
            break;
        if (m_queue.empty()) {
            ++m_idle;
            bool woke
                = m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return !m_queue.empty() || m_stopping; });
            --m_idle;
            if (!woke || (m_queue.empty() && m_stopping))
                break;
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // Jobs report their own failures; an escaped exception must not kill the process.
        }
        job = nullptr;
        lock.lock();
    }
    --m_threads;
    self.done = true;
    m_done_cv.notify_all();
}

void ThreadPool::shutdown() { (void)shutdown_within(std::chrono::milliseconds::max()); }

bool ThreadPool::shutdown_within(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_cv.notify_all();
    auto all_done = [this] { return m_threads == 0; };
    if (limit == std::chrono::milliseconds::max())
        m_done_cv.wait(lock, all_done);
    else if (!m_done_cv.wait_for(lock, limit, all_done))
        return false;
    reap_finished();
    return true;
}

std::size_t ThreadPool::threads()
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

ThreadPool& worker_pool()
{
    // Never destroyed: a job still running after a shut-down that timed out keeps its thread
    // object here. Every thread is joined by shutdown_pools.
    static ThreadPool* pool = new ThreadPool("qv-worker", 64);
    return *pool;
}

ThreadPool& blocking_pool()
{
    static ThreadPool* pool = new ThreadPool("qv-blocking", 512);
    return *pool;
}

bool shutdown_pools(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    // Worker jobs may wait for blocking ones, so the workers go first.
    bool workers = worker_pool().shutdown_within(left());
    bool blocking = blocking_pool().shutdown_within(left());
    return workers && blocking;
}

} // namespace qv
