// Records the events an App emits, and waits for them.
#pragma once

#include "shell/app.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::testing {

struct Event {
    std::string name;
    Json payload;
};

class EventLog {
public:
    explicit EventLog(App& app)
        : m_app(app)
    {
        m_id = app.events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({ name, payload });
            m_cv.notify_all();
        });
    }
    ~EventLog() { m_app.events.unsubscribe(m_id); }

    std::vector<Event> all()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<Event> named(const std::string& name)
    {
        std::vector<Event> out;
        for (auto& e : all())
            if (e.name == name)
                out.push_back(e);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    // Waits until pred holds for the events so far.
    bool wait(const std::function<bool(const std::vector<Event>&)>& pred,
        std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return pred(m_events); });
    }
    bool wait_for(const std::string& name, std::size_t n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return wait(
            [&](const std::vector<Event>& evs) {
                std::size_t k = 0;
                for (auto& e : evs)
                    k += e.name == name;
                return k >= n;
            },
            timeout);
    }
    // All console-data text of one console, joined.
    std::string data_of(const std::string& project, const std::string& session)
    {
        std::string out;
        for (auto& e : named("console-data"))
            if (e.payload["project"] == project && e.payload["session"] == session)
                out += e.payload["data"].get<std::string>();
        return out;
    }

private:
    App& m_app;
    std::size_t m_id;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

// Apps handed to background threads live until the process ends (kept reachable, so leak
// checkers do not count them).
inline App& leaked_app()
{
    static std::mutex mutex;
    static std::vector<std::unique_ptr<App>>* apps = new std::vector<std::unique_ptr<App>>();
    std::lock_guard lock(mutex);
    apps->push_back(std::make_unique<App>());
    return *apps->back();
}

} // namespace qv::testing
