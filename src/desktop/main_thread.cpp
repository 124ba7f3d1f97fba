#include "desktop/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace qv::desktop {

namespace {

    std::atomic<std::thread::id> g_main_id {};

    // One queue drained by one idle source keeps the order of hops from all threads.
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        bool scheduled = false;
    };

    Queue& queue()
    {
        static Queue* q = new Queue; // outlives static destruction: workers may still post
        return *q;
    }

    gboolean drain(gpointer)
    {
        Queue& q = queue();
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(q.mutex);
                if (q.jobs.empty()) {
                    q.scheduled = false;
                    return G_SOURCE_REMOVE;
                }
                job = std::move(q.jobs.front());
                q.jobs.pop_front();
            }
            try {
                job();
            } catch (...) {
                // Nothing may unwind into GLib.
            }
        }
    }

} // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn)
{
    if (on_main_thread()) {
        // Keep the order with jobs already queued from other threads.
        Queue& q = queue();
        bool empty;
        {
            std::lock_guard lock(q.mutex);
            empty = q.jobs.empty();
        }
        if (empty) {
            fn();
            return;
        }
    }
    Queue& q = queue();
    bool schedule = false;
    {
        std::lock_guard lock(q.mutex);
        q.jobs.push_back(std::move(fn));
        if (!q.scheduled) {
            q.scheduled = true;
            schedule = true;
        }
    }
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

} // namespace qv::desktop
