#include "coach/engine_process.hpp"
#include "consoles/console_commands.hpp"
#include "consoles/remote_console.hpp"
#include "event_log.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/dispatcher.hpp"
#include "support/platform_env.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace qv;
using namespace qv::conout;
using qv::testing::EventLog;
using std::chrono::milliseconds;

TEST(RemoteConsoleUrl, SchemesPathsAndQuery)
{
    struct Case {
        ConnectParams p;
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        { { "https://x.example//", "t", "console", "my game", "s 1", 120, 40, true },
            "wss://x.example/api/projects/my%20game/console?session=s%201&fresh=1&cols=120&rows=40",
            "https://x.example" },
        { { "http://127.0.0.1:8080/", "t", "console", "p", "s", 80, 24, false },
            "ws://127.0.0.1:8080/api/projects/p/console?session=s&cols=80&rows=24", "http://127.0.0.1:8080" },
        // Another kind carries no size; the kind itself is not encoded.
        { { "http://h", "t", "lo gs", "p", "s", 80, 24, false }, "ws://h/api/projects/p/lo gs?session=s", "http://h" },
        { { "wss://h", "t", "console", "p/q", "ü", 1, 2, false },
            "wss://h/api/projects/p%2Fq/console?session=%C3%BC&cols=1&rows=2", "wss://h" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console_ws_url(c.p), c.url);
        EXPECT_EQ(console_origin(c.p.base_url), c.origin);
    }
}

TEST(RemoteConsoleUrl, WhichFailuresEndTheConsole)
{
    // Decided on the error's code, never on its text: only a connection that failed for now is
    // tried again.
    const std::pair<Error, bool> cases[] = {
        { Error("console connect failed: HTTP error: 401 Unauthorized", ErrorCode::ConnectRefused), true },
        { Error("console connect failed: HTTP error: 502 Bad Gateway", ErrorCode::ConnectFailed), false },
        { Error("console connect failed: Connection refused", ErrorCode::ConnectFailed), false },
        { Error("console connect failed: HTTP error: 404 Not Found", ErrorCode::ConnectFailed), false },
        { Error("console connect failed: Connection refused"), true },
        { Error("failed to parse header value"), true },
        { os_error(ECONNREFUSED), true },
    };
    for (const auto& [error, fatal] : cases)
        EXPECT_EQ(console_error_is_fatal(error), fatal) << error.message;
    for (auto r : kFinalCloseReasons)
        EXPECT_TRUE(is_final_close_reason(r));
    EXPECT_FALSE(is_final_close_reason("Exited"));
    EXPECT_FALSE(is_final_close_reason("exited "));
}

namespace {

// Keeps a server connection open until the client goes (or a few seconds pass).
void hold_until_closed(fake::WsConnection& ws)
{
    for (int i = 0; i < 50; ++i)
        if (!ws.receive(milliseconds(100)) && ws.peer_close_code())
            return;
}

class RemoteConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_console_commands(app.commands);
        test::use_platform(platform);
        auto& timing = app.timings.get<RemoteTiming>();
        timing.initial_backoff = milliseconds(50);
        timing.backoff_cap = milliseconds(200);
        timing.jitter_modulo = 1;
    }

    CommandResult call(const std::string& name, const Json& payload) { return invoke_blocking(app, name, payload); }
    CommandResult open(const std::string& session, bool fresh = false, const std::string& project = "demo")
    {
        return call("console_open", { { "project", project }, { "session", session }, { "fresh", fresh } });
    }
    std::vector<Json> statuses(const std::string& session)
    {
        std::vector<Json> out;
        for (auto& e : log.named("console-status"))
            if (e.payload["session"] == session)
                out.push_back(e.payload);
        return out;
    }
    std::optional<Json> closed_of(const std::string& session)
    {
        for (auto& e : log.named("console-closed"))
            if (e.payload["session"] == session)
                return e.payload;
        return std::nullopt;
    }
    bool wait_closed(const std::string& session, milliseconds limit = milliseconds(10'000))
    {
        return log.wait(
            [&](const std::vector<qv::testing::Event>& evs) {
                for (auto& e : evs)
                    if (e.name == "console-closed" && e.payload["session"] == session)
                        return true;
                return false;
            },
            limit);
    }

    App& app = qv::testing::leaked_app();
    EventLog log { app };
    fake::FakePlatform platform;
};

} // namespace

TEST_F(RemoteConsole, RelaysFramesInputAndSizeThenEndsWithTheServersReason)
{
    std::atomic<int> connections { 0 };
    Json received = Json::array();
    std::mutex mu;
    platform.on_ws("/api/projects/my%20game/console", [&](fake::WsConnection& ws) {
        ++connections;
        ws.send_text("hello ");
        ws.send_binary(std::string("abc\xFF", 4));
        for (int i = 0; i < 2; ++i) {
            auto m = ws.receive();
            if (!m)
                return;
            std::lock_guard lock(mu);
            received.push_back(*m);
        }
        ws.close(1000, "exited");
    });
    ASSERT_EQ(*call("console_open",
                  { { "project", "my game" }, { "session", "s1" }, { "fresh", true }, { "cols", 120 }, { "rows", 40 } }),
        Json(true));
    EXPECT_EQ(*call("console_is_open", { { "project", "my game" }, { "session", "s1" } }), Json(true));
    ASSERT_TRUE(call("console_send", { { "project", "my game" }, { "session", "s1" }, { "data", "ls\n" } }));
    ASSERT_TRUE(call("console_resize", { { "project", "my game" }, { "session", "s1" }, { "cols", 100 }, { "rows", 30 } }));
    ASSERT_TRUE(wait_closed("s1"));

    auto req = platform.requests_to("/api/projects/my%20game/console");
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].query, "session=s1&fresh=1&cols=120&rows=40");
    EXPECT_EQ(req[0].header("authorization"), "Bearer " + platform.token());
    EXPECT_EQ(req[0].header("origin"), platform.base_url());
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(received, (Json { R"({"data":"ls\n","type":"data"})", R"({"cols":100,"rows":30,"type":"resize"})" }));
    }
    // Output first (the invalid byte shown as U+FFFD), then the close with the server's reason.
    auto evs = log.all();
    std::string data;
    std::size_t closed_at = 0;
    for (std::size_t i = 0; i < evs.size(); ++i) {
        if (evs[i].name == "console-data")
            data += evs[i].payload["data"].get<std::string>();
        if (evs[i].name == "console-closed")
            closed_at = i;
    }
    EXPECT_EQ(data, "hello abc\xEF\xBF\xBD");
    for (std::size_t i = closed_at + 1; i < evs.size(); ++i)
        EXPECT_NE(evs[i].name, "console-data");
    EXPECT_EQ(evs[closed_at].payload, (Json { { "project", "my game" }, { "session", "s1" }, { "reason", "exited" } }));
    EXPECT_EQ(connections.load(), 1);
    EXPECT_TRUE(statuses("s1").empty()); // the first connection announces nothing
    EXPECT_EQ(*call("console_is_open", { { "project", "my game" }, { "session", "s1" } }), Json(false));
    EXPECT_EQ(call("console_send", { { "project", "my game" }, { "session", "s1" }, { "data", "x" } }).error().message,
        "console not open");
}

TEST_F(RemoteConsole, EachFinalReasonEndsTheConsole)
{
    for (auto reason : kFinalCloseReasons) {
        std::string session = "final-" + std::string(reason);
        for (auto& c : session)
            if (c == ' ')
                c = '-';
        platform.on_ws("/api/projects/demo/console", [r = std::string(reason)](fake::WsConnection& ws) { ws.close(1000, r); });
        ASSERT_EQ(*open(session), Json(true));
        ASSERT_TRUE(wait_closed(session)) << reason;
        EXPECT_EQ((*closed_of(session))["reason"], std::string(reason));
        EXPECT_TRUE(statuses(session).empty()) << reason;
    }
}

TEST_F(RemoteConsole, OtherReasonsReconnectWithTheLatestSizeAndNoFreshFlag)
{
    std::atomic<int> n { 0 };
    platform.on_ws("/api/projects/demo/console", [&](fake::WsConnection& ws) {
        int k = ++n;
        if (k == 1) {
            // Wait until the pane has been resized, then drop with a reason that only looks final.
            ws.receive();
            ws.close(1000, "Exited");
        } else if (k == 2) {
            ws.close(1000, ""); // no reason: reconnect at once
        } else {
            ws.close(1000, "exited");
        }
    });
    ASSERT_EQ(*call("console_open", { { "project", "demo" }, { "session", "r1" }, { "fresh", true } }), Json(true));
    ASSERT_TRUE(call("console_resize", { { "project", "demo" }, { "session", "r1" }, { "cols", 100 }, { "rows", 30 } }));
    ASSERT_TRUE(wait_closed("r1"));
    EXPECT_EQ((*closed_of("r1"))["reason"], "exited");
    auto reqs = platform.requests_to("/api/projects/demo/console");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].query, "session=r1&fresh=1&cols=80&rows=24");
    EXPECT_EQ(reqs[1].query, "session=r1&cols=100&rows=30");
    EXPECT_EQ(reqs[2].query, "session=r1&cols=100&rows=30");
    auto st = statuses("r1");
    ASSERT_EQ(st.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(st[i]["status"], i % 2 == 0 ? "reconnecting" : "connected");
        EXPECT_EQ(st[i]["attempt"], 0);
        EXPECT_EQ(st[i]["reason"], "");
    }
}

TEST_F(RemoteConsole, RefusedHandshakes)
{
    platform.refuse_ws("/api/projects/demo/console", 401);
    auto r = open("denied");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "console connect failed: HTTP error: 401 Unauthorized");
    EXPECT_EQ(*call("console_is_open", { { "project", "demo" }, { "session", "denied" } }), Json(false));
    for (int status : { 403, 404 }) {
        platform.refuse_ws("/api/projects/elsewhere/console", status);
        auto refused = open("denied", false, "elsewhere");
        ASSERT_FALSE(refused) << status;
        EXPECT_TRUE(
            refused.error().message.starts_with("console connect failed: HTTP error: " + std::to_string(status)));
    }

    // A 502 is retried with back-off: the console is stored and keeps trying until it gets in.
    platform.refuse_ws("/api/projects/demo/console", 502);
    ASSERT_EQ(*open("flaky"), Json(true));
    EXPECT_EQ(*call("console_is_open", { { "project", "demo" }, { "session", "flaky" } }), Json(true));
    ASSERT_TRUE(platform.wait_for_requests("/api/projects/demo/console", 5));
    platform.on_ws("/api/projects/demo/console", [](fake::WsConnection& ws) {
        ws.send_text("in");
        ws.close(1000, "session ended");
    });
    ASSERT_TRUE(wait_closed("flaky"));
    auto st = statuses("flaky");
    ASSERT_GE(st.size(), 4u);
    for (std::size_t i = 0; i + 1 < st.size(); ++i) {
        EXPECT_EQ(st[i]["status"], "reconnecting");
        EXPECT_EQ(st[i]["attempt"], i);
    }
    EXPECT_EQ(st.back()["status"], "connected");
    EXPECT_EQ(st.back()["attempt"], st.size() - 2);
    EXPECT_EQ(log.data_of("demo", "flaky"), "in");
    EXPECT_EQ((*closed_of("flaky"))["reason"], "session ended");
}

TEST_F(RemoteConsole, OpenTwiceFreshAndClose)
{
    std::atomic<int> n { 0 };
    std::atomic<int> ended { 0 };
    platform.on_ws("/api/projects/demo/console", [&](fake::WsConnection& ws) {
        ++n;
        hold_until_closed(ws);
        ++ended;
    });
    // The server's handler runs on its own thread, possibly after the client's open has returned.
    auto handlers_reach = [&](int want) {
        for (int i = 0; i < 500 && n.load() < want; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        return n.load();
    };
    ASSERT_EQ(*open("twice"), Json(true));
    EXPECT_EQ(*open("twice"), Json(false)); // already open: untouched
    EXPECT_EQ(handlers_reach(1), 1);
    EXPECT_EQ(platform.requests_to("/api/projects/demo/console").size(), 1u);
    ASSERT_EQ(*open("twice", true), Json(true)); // fresh: the old one goes without a close event
    EXPECT_EQ(handlers_reach(2), 2);
    auto reqs = platform.requests_to("/api/projects/demo/console");
    EXPECT_EQ(reqs.back().query, "session=twice&fresh=1&cols=80&rows=24");
    ASSERT_TRUE(call("console_close", { { "project", "demo" }, { "session", "twice" } }));
    EXPECT_EQ(*call("console_is_open", { { "project", "demo" }, { "session", "twice" } }), Json(false));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(closed_of("twice")); // closed by request: no event
    EXPECT_TRUE(statuses("twice").empty());
}

TEST_F(RemoteConsole, ClosedWhileACoachEngineRunsThePlatformSeesItGoAtOnce)
{
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, seen_closed = false;
    platform.on_ws("/api/projects/demo/console", [&](fake::WsConnection& ws) {
        // Far longer than a close takes; a copy of the connection held by the engine would keep
        // it open until the engine ends.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ws.closed() && std::chrono::steady_clock::now() < until)
            (void)ws.receive(milliseconds(100));
        std::lock_guard lock(mu);
        seen_closed = ws.closed();
        done = true;
        cv.notify_all();
    });
    ASSERT_EQ(*open("coached"), Json(true));
    // The coach's engine starts while the console's connection is open.
    auto engine = klyme::EngineProcess::start({ "sleep", "600" }, std::filesystem::temp_directory_path());
    ASSERT_TRUE(engine) << engine.error().message;
    ASSERT_TRUE(call("console_close", { { "project", "demo" }, { "session", "coached" } }));
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    EXPECT_TRUE(seen_closed) << "the platform still saw the console open";
    EXPECT_FALSE((*engine)->has_exited());
}

TEST_F(RemoteConsole, AnOlderTaskNeverRemovesANewerConsole)
{
    platform.on_ws("/api/projects/demo/console", [&](fake::WsConnection& ws) { hold_until_closed(ws); });
    ASSERT_EQ(*open("overlap"), Json(true));
    // What a concurrent console_open that finished later does: its entry replaces the first,
    // whose task sees its channel end and finishes with "closed".
    struct Idle : TaskControl {
        void abort() override { }
    };
    auto newer = std::make_shared<ConsoleHandle>(std::make_shared<Outbox>(), std::make_shared<Idle>(),
        std::make_shared<std::atomic<bool>>(false), std::make_shared<Locked<PaneSize>>());
    std::shared_ptr<ConsoleHandle> older;
    {
        auto consoles = app.launcher.consoles.lock();
        auto& slot = (*consoles)[ConsoleKey { "console", "demo", "overlap" }];
        older = std::move(slot);
        slot = newer;
    }
    older.reset();
    ASSERT_TRUE(wait_closed("overlap"));
    EXPECT_EQ((*closed_of("overlap"))["reason"], "closed");
    auto consoles = app.launcher.consoles.lock();
    auto it = consoles->find(ConsoleKey { "console", "demo", "overlap" });
    ASSERT_NE(it, consoles->end());
    EXPECT_EQ(it->second, newer);
}

TEST_F(RemoteConsole, SignedOutOrUnreachable)
{
    test::clear_token();
    EXPECT_EQ(open("nobody").error().message, "not authenticated");
    test::store_token(platform.token());
    // A refused TCP connection is retried, not fatal.
    test::use_base_url("http://127.0.0.1:1");
    ASSERT_EQ(*open("nowhere"), Json(true));
    ASSERT_TRUE(log.wait([&](const std::vector<qv::testing::Event>& evs) {
        int n = 0;
        for (auto& e : evs)
            n += e.name == "console-status" && e.payload["session"] == "nowhere";
        return n >= 2;
    }));
    EXPECT_EQ(statuses("nowhere")[0]["status"], "reconnecting");
    ASSERT_TRUE(call("console_close", { { "project", "demo" }, { "session", "nowhere" } }));
}

TEST_F(RemoteConsole, APlatformThatNeverAnswersTheUpgradeHoldsNoWorker)
{
    // As many opens as the worker pool has threads: each waits on the platform, not on a worker.
    constexpr int kOpens = 64;
    app.timings.get<RemoteTiming>().step_limit = milliseconds(10'000);
    platform.stall_ws("/api/projects/demo/console");
    platform.reply("GET", "/api/projects/demo/console/state", Json { { "sessions", Json::array() } });

    std::atomic<int> answered { 0 };
    std::vector<std::shared_ptr<std::promise<CommandResult>>> opens;
    std::vector<std::future<CommandResult>> results;
    for (int i = 0; i < kOpens; ++i) {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        results.push_back(promise->get_future());
        Invocation inv;
        inv.command = "console_open";
        inv.payload = { { "project", "demo" }, { "session", "stalled-" + std::to_string(i) }, { "fresh", false } };
        inv.window = "main";
        dispatch(app, std::move(inv), [promise, &answered](CommandResult r) {
            ++answered;
            promise->set_value(std::move(r));
        });
    }
    // Every open is inside its upgrade now.
    ASSERT_TRUE(platform.wait_for_requests("/api/projects/demo/console", kOpens, milliseconds(30'000)));

    // Other asynchronous commands answer meanwhile, and a pane that mounts again finds its console
    // already there: no second connection.
    auto state = call("console_state", { { "project", "demo" } });
    EXPECT_TRUE(state) << state.error().message;
    EXPECT_EQ(*open("stalled-0"), Json(false));
    EXPECT_EQ(*call("console_is_open", { { "project", "demo" }, { "session", "stalled-1" } }), Json(true));
    EXPECT_EQ(answered.load(), 0) << "an open answered before the other commands did";
    EXPECT_EQ(platform.requests_to("/api/projects/demo/console").size(), static_cast<std::size_t>(kOpens));

    // Each open answers at its limit, naming the step the platform did not answer; the console
    // stays and tries again, saying why.
    for (auto& f : results) {
        auto r = f.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
            "console connect failed: the platform did not answer the WebSocket upgrade within 10 s; the console "
            "keeps trying");
    }
    ASSERT_TRUE(log.wait([&](const std::vector<qv::testing::Event>& evs) {
        for (auto& e : evs)
            if (e.name == "console-status" && e.payload["session"] == "stalled-5")
                return true;
        return false;
    }));
    auto st = statuses("stalled-5").at(0);
    EXPECT_EQ(st["status"], "reconnecting");
    EXPECT_EQ(st["reason"], "console connect failed: the platform did not answer the WebSocket upgrade within 10 s");
    for (int i = 0; i < kOpens; ++i)
        ASSERT_TRUE(call("console_close", { { "project", "demo" }, { "session", "stalled-" + std::to_string(i) } }));
    platform.release_hanging();
}

TEST_F(RemoteConsole, ClosedWhileConnectingAnswersAtOnce)
{
    app.timings.get<RemoteTiming>().step_limit = milliseconds(600'000);
    platform.stall_ws("/api/projects/demo/console");
    auto first = std::async(std::launch::async, [&] { return open("closing"); });
    ASSERT_TRUE(platform.wait_for_requests("/api/projects/demo/console", 1));
    ASSERT_TRUE(call("console_close", { { "project", "demo" }, { "session", "closing" } }));
    auto r = first.get(); // without the close this would wait ten minutes
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*call("console_is_open", { { "project", "demo" }, { "session", "closing" } }), Json(false));
    platform.release_hanging();
}
