#include "core/pool.hpp"

#include <chrono>
#include <pthread.h>
#include <thread>

namespace qv {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : m_name(std::move(name))
    , m_max(max_threads ? max_threads : 1)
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
    if (m_idle >= m_queue.size() || m_threads >= m_max) {
        m_cv.notify_one();
        return;
    }
    ++m_threads;
    lock.unlock();
    std::thread([this] { worker_loop(); }).detach();
}

void ThreadPool::worker_loop()
{
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            ++m_idle;
            bool woke = m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return !m_queue.empty() || m_stopping; });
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
    m_done_cv.notify_all();
}

void ThreadPool::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_cv.notify_all();
    m_done_cv.wait(lock, [this] { return m_threads == 0; });
}

ThreadPool& worker_pool()
{
    // Leaked on purpose: detached workers may still be finishing when static destructors run.
    static ThreadPool* pool = new ThreadPool("qv-worker", 64);
    return *pool;
}

ThreadPool& blocking_pool()
{
    static ThreadPool* pool = new ThreadPool("qv-blocking", 512);
    return *pool;
}

} // namespace qv
