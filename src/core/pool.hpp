// Elastic thread pools. The worker pool runs asynchronous command bodies; the blocking pool
// runs long file and process work so it never starves the workers. Both grow on demand up to
// a cap and let idle threads go after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace qv {

class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);

    // Runs fn on the pool and waits for its result (exceptions travel to the caller).
    template<class F>
    auto run(F&& fn) -> decltype(fn())
    {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        return fut.get();
    }

    // Stops accepting work and waits for the running jobs; queued jobs still run.
    void shutdown();

private:
    void worker_loop();

    std::string m_name;
    std::size_t m_max;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_done_cv;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

ThreadPool& worker_pool();
ThreadPool& blocking_pool();

} // namespace qv
