#include "shell/console_output.hpp"

#include "shell/app.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace qv::conout {

using QueueKey = std::tuple<std::string, std::string, std::string>; // event, project, session

struct OutputQueue {
    std::mutex mutex; // map work and copies only, never held while emitting
    std::map<QueueKey, std::string> entries;
    // Signalled on every push: the output task sleeps on it while nothing is queued.
    std::condition_variable queued;
    bool stopping = false; // the application is closing: the output task ends
    // Held from taking output out of the map until it has been emitted, by the output task
    // and by a flush before a close: a console's output can then never be emitted after its
    // closed event.
    std::mutex emission;
    std::once_flag task_started;
};

std::shared_ptr<OutputQueue> new_output_queue() { return std::make_shared<OutputQueue>(); }

namespace {

    OutputQueue& queue(App& app) { return *app.console_output; }

    struct BatchItem {
        std::string event, project, session, chunk;
    };

    void tick_once(App& app)
    {
        auto& q = queue(app);
        std::lock_guard emission(q.emission);
        std::vector<BatchItem> batch;
        {
            std::lock_guard lock(q.mutex);
            const auto cap = conout_limits().chunk_cap;
            for (auto it = q.entries.begin(); it != q.entries.end();) {
                auto& [key, text] = *it;
                if (text.empty()) {
                    it = q.entries.erase(it);
                    continue;
                }
                BatchItem item { std::get<0>(key), std::get<1>(key), std::get<2>(key), {} };
                if (text.size() <= cap) {
                    item.chunk = std::move(text);
                    batch.push_back(std::move(item));
                    it = q.entries.erase(it);
                } else {
                    auto cut = utf8_boundary_at_or_after(text, cap);
                    item.chunk = text.substr(0, cut);
                    text.erase(0, cut);
                    batch.push_back(std::move(item));
                    ++it;
                }
            }
        }
        for (auto& item : batch)
            emit_console_data(app, item.event, item.project, item.session, item.chunk);
    }

    // The output task: sleeps until output is queued, then emits what one tick gathered. The
    // application's exit ends it; what is still queued then has no page left to show it.
    void pump(App& app, const StopSignal& stop)
    {
        auto& q = queue(app);
        auto waker = stop.on_stop([&q] {
            {
                std::lock_guard lock(q.mutex);
                q.stopping = true;
            }
            q.queued.notify_all();
        });
        for (;;) {
            {
                std::unique_lock lock(q.mutex);
                q.queued.wait(lock, [&] { return q.stopping || !q.entries.empty(); });
                if (q.stopping)
                    return;
            }
            // Output that arrives within one tick goes out as one event per console.
            if (stop.wait_for(conout_limits().tick))
                return;
            tick_once(app);
        }
    }

    std::string local_project(std::string_view client_id) { return "@" + std::string(client_id); }

} // namespace

ConoutLimits& conout_limits()
{
    static ConoutLimits limits;
    return limits;
}

void conout_push(
    App& app, std::string_view event, std::string_view project, std::string_view session, std::string_view data)
{
    if (data.empty())
        return;
    auto& q = queue(app);
    // Without an output task (the application is closing) the queue only drains on flushes.
    std::call_once(q.task_started, [&app] { app.tasks.spawn([&app](const StopSignal& stop) { pump(app, stop); }); });
    {
        std::lock_guard lock(q.mutex);
        auto& pending = q.entries[QueueKey { std::string(event), std::string(project), std::string(session) }];
        pending.append(data);
        const auto& limits = conout_limits();
        if (pending.size() > limits.backlog_limit) {
            auto target = pending.size() - limits.backlog_kept;
            pending.erase(0, utf8_boundary_at_or_after(pending, target));
        }
    }
    q.queued.notify_one();
}

namespace {
    // Takes the console's queued output out of the map; the caller holds the emission lock.
    std::string take_pending(App& app, std::string_view project, std::string_view session)
    {
        auto& q = queue(app);
        std::lock_guard lock(q.mutex);
        auto it = q.entries.find(QueueKey { kConsoleData, std::string(project), std::string(session) });
        if (it == q.entries.end())
            return {};
        auto text = std::move(it->second);
        q.entries.erase(it);
        return text;
    }
}

void conout_flush(App& app, std::string_view project, std::string_view session)
{
    std::lock_guard emission(queue(app).emission);
    auto text = take_pending(app, project, session);
    emit_console_data(app, kConsoleData, project, session, text);
}

void emit_closed_after_output(App& app, std::string_view closed_event, std::string_view project,
    std::string_view session, std::string_view reason)
{
    std::lock_guard emission(queue(app).emission);
    auto text = take_pending(app, project, session);
    emit_console_data(app, kConsoleData, project, session, text);
    emit_console_closed(app, closed_event, project, session, reason);
}

void emit_local_console_closed(App& app, std::string_view client_id, std::string_view session, std::string_view reason)
{
    emit_closed_after_output(app, kConsoleClosed, local_project(client_id), session, reason);
}

void emit_console_data(
    App& app, std::string_view event, std::string_view project, std::string_view session, std::string_view data)
{
    if (data.empty())
        return;
    try {
        app.emit(event, OrderedJson { { "project", project }, { "session", session }, { "data", data } });
    } catch (...) {
        // Events are fire-and-forget.
    }
}

void emit_console_closed(
    App& app, std::string_view event, std::string_view project, std::string_view session, std::string_view reason)
{
    try {
        app.emit(event, OrderedJson { { "project", project }, { "session", session }, { "reason", reason } });
    } catch (...) {
    }
}

void emit_console_status(App& app, std::string_view event, const ConsoleStatus& s)
{
    try {
        app.emit(event,
            OrderedJson { { "project", s.project }, { "session", s.session }, { "status", s.status },
                { "reason", s.reason }, { "attempt", s.attempt } });
    } catch (...) {
    }
}

void conout_tick_now(App& app) { tick_once(app); }

std::size_t conout_pending(App& app, std::string_view project, std::string_view session)
{
    auto& q = queue(app);
    std::lock_guard lock(q.mutex);
    auto it = q.entries.find(QueueKey { kConsoleData, std::string(project), std::string(session) });
    return it == q.entries.end() ? 0 : it->second.size();
}

} // namespace qv::conout
