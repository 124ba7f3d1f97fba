// Hopping to the main (GLib default context) thread, where windows, web views and
// synchronous command bodies live.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace qv::desktop {

// Records the calling thread as the main thread (once, at start-up).
void mark_main_thread();
bool on_main_thread();

// Runs fn on the main thread: at once when called there, otherwise queued in order.
void run_on_main(std::function<void()> fn);

// Runs fn on the main thread and waits for its result. Called on the main thread it runs
// inline, so a body on the main thread never waits for itself.
template<class F>
auto run_on_main_sync(F&& fn) -> decltype(fn())
{
    using R = decltype(fn());
    if (on_main_thread())
        return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    run_on_main([task] { (*task)(); });
    return fut.get();
}

} // namespace qv::desktop
