// Elastic thread pools. The worker pool runs asynchronous command bodies; the blocking pool
// runs long file and process work so it never starves the workers. Both grow on demand up to
// a cap and let idle threads go after a while. Every thread of a pool is joined by the pool
// (idle ones when the next one starts, all of them at its shutdown); none is detached.
//
// A job that waits on the network (the HTTP client does this for every request) hands its slot
// over while it waits (ThreadPool::WaitElsewhere): the cap counts only threads that can work,
// so requests waiting on a slow or silent server never leave local commands queued behind them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace qv {

class ThreadPool {
public:
    // `max_waiting`: threads that may wait on the network beyond `max_threads`; past it a wait
    // keeps its slot, as any other job does.
    ThreadPool(std::string name, std::size_t max_threads, std::size_t max_waiting = kMaxWaiting);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);

    // Runs fn on the pool and waits for its result (exceptions travel to the caller).
    template <class F> auto run(F&& fn) -> decltype(fn())
    {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        return fut.get();
    }

    // Stops accepting work (later posts run on the caller's thread) and joins every thread;
    // queued jobs still run first. Must not be called from a job of this pool.
    void shutdown();
    // The same with a time limit on the jobs still running: false when some were still
    // running after it (their threads stay with the pool, and the pool must then outlive
    // them).
    bool shutdown_within(std::chrono::milliseconds limit);
    // Threads the pool has (tests).
    std::size_t threads();

    static constexpr std::size_t kMaxWaiting = 1024;

    // Held by a job of a pool for the time it waits on something outside the process (a
    // server's answer): its thread stops counting against the pool's cap, and a queued job gets
    // a thread at once. Does nothing on a thread of no pool. Not movable: it belongs to the
    // waiting thread's stack.
    class WaitElsewhere {
    public:
        WaitElsewhere();
        ~WaitElsewhere();
        WaitElsewhere(const WaitElsewhere&) = delete;
        WaitElsewhere& operator=(const WaitElsewhere&) = delete;

    private:
        ThreadPool* m_pool = nullptr;
    };

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void worker_loop(Worker& self);
    void reap_finished(); // caller holds m_mutex
    // Starts a thread for the queue when none is idle for it and the cap allows; caller holds
    // m_mutex (it is unlocked and locked again only when no thread could be started at all).
    void grow(std::unique_lock<std::mutex>& lock);
    std::size_t working() const { return m_threads - m_waiting; } // caller holds m_mutex

    std::string m_name;
    std::size_t m_max;
    std::size_t m_max_waiting;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::condition_variable m_done_cv;
    std::deque<std::function<void()>> m_queue;
    std::list<Worker> m_workers;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    std::size_t m_waiting = 0; // threads inside a WaitElsewhere
    bool m_stopping = false;
};

// The process's two pools. The window application is their owner: it shuts them down at exit
// (shutdown_pools), after its own tasks and before the objects their jobs use are destroyed.
ThreadPool& worker_pool();
ThreadPool& blocking_pool();
// Shuts both pools down, giving running jobs up to `limit` together; false when some still run.
bool shutdown_pools(std::chrono::milliseconds limit);

} // namespace qv
