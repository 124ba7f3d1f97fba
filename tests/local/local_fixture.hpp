// Shared pieces of the local-bridge tests: an App with a client id, shortened timing, a stand-in
// terminal-host connection over a socket pair, and a fake platform.
#pragma once

#include "../consoles/event_log.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "local/session.hpp"
#include "local/timing.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::testing {

// The far end of the launcher's terminal-host connection.
class HostPipe {
public:
    explicit HostPipe(App& app)
    {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        auto connection = std::make_shared<local::HostConnection>(sv[0]);
        local::start_host_writer(app.tasks, connection);
        app.local.host->stream.set(connection);
        m_peer = sv[1];
    }
    ~HostPipe() { ::close(m_peer); }
    // Every line written so far (waits up to limit for at least n).
    std::vector<Json> lines(std::size_t n = 0, std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p { m_peer, POLLIN, 0 };
            int timeout = m_lines.size() >= n ? 0 : static_cast<int>(std::max<long>(left.count(), 0));
            if (::poll(&p, 1, timeout) <= 0)
                break;
            char buf[4096];
            auto r = ::recv(m_peer, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            m_buf.append(buf, static_cast<std::size_t>(r));
            std::size_t nl;
            while ((nl = m_buf.find('\n')) != std::string::npos) {
                m_raw.push_back(m_buf.substr(0, nl));
                m_lines.push_back(Json::parse(m_buf.substr(0, nl)));
                m_buf.erase(0, nl + 1);
            }
        }
        return m_lines;
    }
    const std::vector<std::string>& raw() const { return m_raw; }

private:
    int m_peer = -1;
    std::string m_buf;
    std::vector<Json> m_lines;
    std::vector<std::string> m_raw;
};

class LocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.local.client_id.set("c-test");
        auto& t = timing();
        t.reconnect_delay = std::chrono::milliseconds(50);
        t.snapshot_wait = std::chrono::milliseconds(150);
        t.heartbeat_timeout = std::chrono::milliseconds(1500);
        t.done_first_backoff = std::chrono::milliseconds(20);
        t.hook_backoff_step = std::chrono::milliseconds(20);
        t.hook_timeout = std::chrono::milliseconds(1000);
        t.done_timeout = std::chrono::milliseconds(1000);
        t.host_start_wait = std::chrono::milliseconds(1500);
        t.hello_timeout = std::chrono::milliseconds(500);
        test::use_platform(platform);
    }
    // The App's local-bridge time limits, shortened for the tests.
    local::LocalTiming& timing() { return app.timings.get<local::LocalTiming>(); }

    std::shared_ptr<local::LocalSession> add_session(const std::string& sid, const std::string& scrollback = "",
        std::optional<std::string> name = std::nullopt)
    {
        auto s = std::make_shared<local::LocalSession>();
        s->sid = sid;
        s->cwd = "/work/" + sid;
        s->started_at = "2026-01-02T03:04:05Z";
        s->name = std::move(name);
        s->scrollback->set(scrollback);
        app.local.sessions.with([&](auto& m) { m[sid] = s; });
        return s;
    }
    std::optional<Json> closed_of(const std::string& session)
    {
        for (auto& e : log.named("console-closed"))
            if (e.payload["session"] == session)
                return e.payload;
        return std::nullopt;
    }
    bool wait_closed(const std::string& session)
    {
        return log.wait([&](const std::vector<Event>& evs) {
            for (auto& e : evs)
                if (e.name == "console-closed" && e.payload["session"] == session)
                    return true;
            return false;
        });
    }
    bool wait_data(const std::string& session, const std::string& part)
    {
        return log.wait([&](const std::vector<Event>& evs) {
            std::string all;
            for (auto& e : evs)
                if (e.name == "console-data" && e.payload["session"] == session)
                    all += e.payload["data"].get<std::string>();
            return all.find(part) != std::string::npos;
        });
    }

    App& app = leaked_app();
    EventLog log { app };
    fake::FakePlatform platform;
};

} // namespace qv::testing
