// The bridge end to end: the real terminal host (this build's executable in its host mode)
// running the stand-in coding agent, driven by queued platform requests and console commands.
#include "consoles/console_commands.hpp"
#include "hostproto/protocol.hpp"
#include "local/heartbeat.hpp"
#include "local/host_client.hpp"
#include "local/ops.hpp"
#include "local_fixture.hpp"
#include "shell/dispatcher.hpp"

#include <cstdlib>
#include <thread>

using namespace qv;
using namespace qv::testing;
using std::chrono::milliseconds;

namespace {

class RealHost : public LocalTest {
protected:
    void SetUp() override
    {
        LocalTest::SetUp();
        fixtures = fs::path(QV_SOURCE_DIR) / "tests" / "ptyhost" / "fixtures";
        if (!fs::exists(fixtures / "claude"))
            GTEST_SKIP() << "the stand-in coding agent is not in this tree";
        const char* path = std::getenv("PATH");
        setenv("PATH", (fixtures.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        local::host_executable_override() = QV_EXECUTABLE;
        timing().host_start_wait = milliseconds(10'000);
        timing().fresh_host_connect_timeout = milliseconds(5'000);
        timing().hello_timeout = milliseconds(10'000);
        register_console_commands(app.commands);
        app.local.owner_fp.set(hostproto::owner_fingerprint(platform.token()));
        discovery = test::data_folder() / "pty-host-v2.json";
        client.spawn([&a = app, d = discovery](const StopSignal& s) { local::host_client_loop(a, d, s); });
        for (int i = 0; i < 300 && !app.local.host->stream.get(); ++i) {
            if (app.local.host->last_error.get() == "the terminal host exited immediately")
                GTEST_SKIP() << "this build's executable has no terminal host yet";
            std::this_thread::sleep_for(milliseconds(50));
        }
        ASSERT_TRUE(app.local.host->stream.get()) << app.local.host->last_error.get();
    }
    void TearDown() override
    {
        for (auto& s : local::local_session_handles(app.local))
            (void)local::send_to_host(*app.local.host, Json { { "op", "kill" }, { "sid", s->sid } });
        (void)local::send_to_host(*app.local.host, Json { { "op", "retire" } });
        // The kill and retire requests go out through the connection's writer before the stop.
        std::this_thread::sleep_for(milliseconds(200));
        client.stop_and_join();
        local::host_executable_override().clear();
        LocalTest::TearDown();
    }
    CommandResult call(const std::string& name, const Json& payload) { return invoke_blocking(app, name, payload); }
    void queue(const Json& requests)
    {
        platform.reply("POST", "/api/clients/heartbeat", Json { { "requests", requests } });
        local::heartbeat_cycle(app);
    }
    bool wait_until(const std::function<bool()>& pred, milliseconds limit = milliseconds(20'000))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred())
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }
    std::string output(const std::string& sid) { return log.data_of("@c-test", sid); }

    fs::path fixtures;
    fs::path discovery;
    TaskGroup client;
};

} // namespace

TEST_F(RealHost, QueuedSessionRunsOnceStreamsAndCloses)
{
    auto cwd = fs::path(std::getenv("QV_TEST_ROOT")) / "work";
    fs::create_directories(cwd);
    Json spawn = { { "id", "rq-1" }, { "kind", "spawn" }, { "sid", "e2e-1" }, { "name", "Builder" }, { "cwd", cwd.string() } };
    queue(Json::array({ spawn }));
    ASSERT_TRUE(wait_until([&] { return local::find_local_session(app.local, "e2e-1") != nullptr; }));
    ASSERT_TRUE(wait_until([&] { return output("e2e-1").find("? for shortcuts") != std::string::npos; }))
        << output("e2e-1");
    // Delivered again: carried out once.
    queue(Json::array({ spawn }));
    EXPECT_EQ(local::local_session_handles(app.local).size(), 1u);
    EXPECT_EQ(platform.requests_to("/api/clients/heartbeat").back().json()["ack"], Json { "rq-1" });

    // A console attaches with what the launcher already holds, and types into the session.
    log.clear();
    ASSERT_EQ(*call("console_open", { { "project", "@c-test" }, { "session", "e2e-1" }, { "fresh", false }, { "cols", 100 }, { "rows", 30 } }),
        Json(true));
    ASSERT_TRUE(wait_until([&] { return output("e2e-1").find("Welcome to Claude Code") != std::string::npos; }));
    ASSERT_TRUE(call("console_send", { { "project", "@c-test" }, { "session", "e2e-1" }, { "data", "hello there\r" } }));
    ASSERT_TRUE(wait_until([&] { return output("e2e-1").find("got: hello there") != std::string::npos; })) << output("e2e-1");
    ASSERT_TRUE(call("console_resize", { { "project", "@c-test" }, { "session", "e2e-1" }, { "cols", 120 }, { "rows", 40 } }));

    // The canvas types too ("send" pastes), and asks for the whole screen again.
    queue(Json::array({ { { "id", "rq-2" }, { "kind", "send" }, { "sid", "e2e-1" }, { "prompt", "from the canvas\r" } } }));
    ASSERT_TRUE(wait_until([&] { return output("e2e-1").find("from the canvas") != std::string::npos; })) << output("e2e-1");
    log.clear();
    ASSERT_TRUE(local::send_to_host(*app.local.host, Json { { "op", "snapshot" }, { "sid", "e2e-1" } }));
    ASSERT_TRUE(wait_until([&] { return output("e2e-1").find("Welcome to Claude Code") != std::string::npos; }));
    EXPECT_NE(local::find_local_session(app.local, "e2e-1")->scrollback->get().find("got: hello there"), std::string::npos);

    // Closed from the platform: once, with "stopped".
    queue(Json::array({ { { "id", "rq-3" }, { "kind", "close" }, { "sid", "e2e-1" } } }));
    ASSERT_TRUE(wait_closed("e2e-1"));
    EXPECT_EQ((*closed_of("e2e-1"))["reason"], "stopped");
    queue(Json::array({ { { "id", "rq-3" }, { "kind", "close" }, { "sid", "e2e-1" } } }));
    int closes = 0;
    for (auto& e : log.named("console-closed"))
        closes += e.payload["session"] == "e2e-1";
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(local::local_session_handles(app.local).empty());
}

TEST_F(RealHost, AnAgentThatEndsIsReportedDone)
{
    platform.reply("POST", "/api/velu/local/done", Json::object());
    queue(Json::array({ { { "id", "rq-9" }, { "kind", "spawn" }, { "sid", "e2e-2" } } }));
    ASSERT_TRUE(wait_until([&] { return output("e2e-2").find("? for shortcuts") != std::string::npos; })) << output("e2e-2");
    ASSERT_TRUE(call("console_send", { { "project", "@c-test" }, { "session", "e2e-2" }, { "data", "exit0\r" } }));
    ASSERT_TRUE(platform.wait_for_requests("/api/velu/local/done", 1, milliseconds(30'000))) << output("e2e-2");
    auto done = platform.requests_to("/api/velu/local/done")[0].json();
    EXPECT_EQ(done["sid"], "e2e-2");
    EXPECT_EQ(done["clientId"], "c-test");
    EXPECT_TRUE(done["outcome"].is_string());
}
