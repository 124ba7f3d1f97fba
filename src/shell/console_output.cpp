#include "shell/console_output.hpp"

#include "shell/app.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace qv::conout {

namespace {

    using QueueKey = std::tuple<std::string, std::string, std::string>; // event, project, session

    struct Pending {
        App* app = nullptr;
        std::string text;
    };

    struct OutputQueue {
        std::mutex mutex; // map work and copies only, never held while emitting
        std::map<QueueKey, Pending> entries;
        // Signalled on every push: the output thread sleeps on it while nothing is queued.
        std::condition_variable queued;
        // Held from taking output out of the map until it has been emitted, by the output
        // thread and by a flush before a close: a console's output can then never be emitted
        // after its closed event.
        std::mutex emission;
        std::once_flag thread_started;
    };

    OutputQueue& queue()
    {
        static auto* q = new OutputQueue; // lives until the process ends, like the output thread
        return *q;
    }

    struct BatchItem {
        App* app;
        std::string event, project, session, chunk;
    };

    void emit_batch(std::vector<BatchItem>& batch)
    {
        for (auto& item : batch)
            emit_console_data(*item.app, item.event, item.project, item.session, item.chunk);
    }

    void tick_once()
    {
        auto& q = queue();
        std::lock_guard emission(q.emission);
        std::vector<BatchItem> batch;
        {
            std::lock_guard lock(q.mutex);
            const auto cap = conout_limits().chunk_cap;
            for (auto it = q.entries.begin(); it != q.entries.end();) {
                auto& [key, pending] = *it;
                if (pending.text.empty()) {
                    it = q.entries.erase(it);
                    continue;
                }
                BatchItem item { pending.app, std::get<0>(key), std::get<1>(key), std::get<2>(key), {} };
                if (pending.text.size() <= cap) {
                    item.chunk = std::move(pending.text);
                    batch.push_back(std::move(item));
                    it = q.entries.erase(it);
                } else {
                    auto cut = utf8_boundary_at_or_after(pending.text, cap);
                    item.chunk = pending.text.substr(0, cut);
                    pending.text.erase(0, cut);
                    batch.push_back(std::move(item));
                    ++it;
                }
            }
        }
        emit_batch(batch);
    }

    [[noreturn]] void pump()
    {
        auto& q = queue();
        for (;;) {
            {
                std::unique_lock lock(q.mutex);
                q.queued.wait(lock, [&] { return !q.entries.empty(); });
            }
            // Output that arrives within one tick goes out as one event per console.
            std::this_thread::sleep_for(conout_limits().tick);
            tick_once();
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
    auto& q = queue();
    std::call_once(q.thread_started, [] {
        // Without an output thread the queue would only drain on flushes; a thread that cannot
        // start is a broken process, and std::thread throws for it.
        std::thread(pump).detach();
    });
    {
        std::lock_guard lock(q.mutex);
        auto& pending = q.entries[QueueKey { std::string(event), std::string(project), std::string(session) }];
        pending.app = &app;
        pending.text.append(data);
        const auto& limits = conout_limits();
        if (pending.text.size() > limits.backlog_limit) {
            auto target = pending.text.size() - limits.backlog_kept;
            pending.text.erase(0, utf8_boundary_at_or_after(pending.text, target));
        }
    }
    q.queued.notify_one();
}

namespace {
    // Takes the console's queued output out of the map; the caller holds the emission lock.
    std::string take_pending(std::string_view project, std::string_view session)
    {
        auto& q = queue();
        std::lock_guard lock(q.mutex);
        auto it = q.entries.find(QueueKey { kConsoleData, std::string(project), std::string(session) });
        if (it == q.entries.end())
            return {};
        auto text = std::move(it->second.text);
        q.entries.erase(it);
        return text;
    }
}

void conout_flush(App& app, std::string_view project, std::string_view session)
{
    std::lock_guard emission(queue().emission);
    auto text = take_pending(project, session);
    emit_console_data(app, kConsoleData, project, session, text);
}

void emit_closed_after_output(App& app, std::string_view closed_event, std::string_view project,
    std::string_view session, std::string_view reason)
{
    std::lock_guard emission(queue().emission);
    auto text = take_pending(project, session);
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

void conout_tick_now() { tick_once(); }

std::size_t conout_pending(std::string_view project, std::string_view session)
{
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    auto it = q.entries.find(QueueKey { kConsoleData, std::string(project), std::string(session) });
    return it == q.entries.end() ? 0 : it->second.text.size();
}

} // namespace qv::conout
