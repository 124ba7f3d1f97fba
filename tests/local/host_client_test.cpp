#include "fake_host.hpp"
#include "hostproto/protocol.hpp"
#include "local/host_client.hpp"
#include "local/ops.hpp"
#include "local_fixture.hpp"
#include "os/process.hpp"

#include <csignal>
#include <thread>

using namespace qv;
using namespace qv::testing;
using std::chrono::milliseconds;

namespace {

class HostClient : public LocalTest {
protected:
    void SetUp() override
    {
        LocalTest::SetUp();
        discovery = test::data_folder() / "pty-host-v2.json";
        local::host_executable_override() = "/nonexistent/quorvane";
    }
    void TearDown() override
    {
        stop_client();
        local::host_executable_override().clear();
        LocalTest::TearDown();
    }
    void start_client()
    {
        client = std::make_unique<TaskGroup>();
        client->spawn([&a = app, path = discovery](const StopSignal& s) { local::host_client_loop(a, path, s); });
    }
    // The group's stop ends the client's loop (and any wait on its socket). The task uses the
    // fixture's App, so it must be gone before the fixture is.
    void stop_client()
    {
        client.reset();
        host.reset();
    }
    bool wait_connected()
    {
        for (int i = 0; i < 200; ++i) {
            if (app.local.host->stream.get())
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }
    bool wait_until(const std::function<bool()>& pred)
    {
        for (int i = 0; i < 250; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    fs::path discovery;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<TaskGroup> client;
};

} // namespace

TEST(HostDiscovery, ReadsOnlyUsableFiles)
{
    auto dir = fs::path(std::getenv("QV_TEST_ROOT")) / "disc";
    fs::create_directories(dir);
    const std::pair<const char*, bool> cases[] = {
        { R"({"port":4000,"token":"t"})", true },
        { R"({"port":65536,"token":"t"})", false }, // low 16 bits are 0
        { R"({"port":70000,"token":"t"})", true }, // low 16 bits are used
        { R"({"port":-1,"token":"t"})", false },
        { R"({"port":4000,"token":""})", false },
        { R"({"port":"4000","token":"t"})", false },
        { R"([1])", false },
        { "garbage", false },
    };
    for (auto [text, ok] : cases) {
        (void)write_file_atomic(dir / "d.json", text);
        EXPECT_EQ(hostproto::read_discovery(dir / "d.json").has_value(), ok) << text;
    }
    (void)write_file_atomic(dir / "d.json", R"({"port":70000,"token":"t"})");
    EXPECT_EQ(hostproto::read_discovery(dir / "d.json")->port, 70000 & 0xFFFF);
    EXPECT_FALSE(hostproto::read_discovery(dir / "missing.json"));
}

TEST(HostDiscovery, ErrorTextsAreCutAtWholeCharacters)
{
    std::string text(139, 'a');
    text += "\xE2\x82\xAC\xE2\x82\xAC";
    EXPECT_EQ(utf8_prefix_chars(text, 140), std::string(139, 'a') + "\xE2\x82\xAC");
    EXPECT_EQ(utf8_prefix_chars("short", 140), "short");
    EXPECT_EQ(hostproto::owner_fingerprint("abc"), "ba7816bf8f01cfea");
}

TEST_F(HostClient, AdoptsTheHostAndFollowsItsMessages)
{
    add_session("hc-vanished");
    host = std::make_unique<FakeHost>(discovery,
        Json { { "version", QV_VERSION },
            { "sessions",
                { { { "sid", "hc-1" }, { "name", "First" }, { "cwd", "/w" }, { "startedAt", "2026-01-01T00:00:00Z" },
                      { "scrollback", "so far" } },
                    { { "sid", "hc-2" }, { "name", nullptr }, { "cwd", 5 } } } },
            { "reports", { { { "sid", "hc-old" }, { "outcome", "finished fine" } }, { { "sid", 3 } } } },
            { "hooks", { { { "sid", "hc-1" }, { "payload", { { "event", "done" } } } } } } });
    start_client();
    ASSERT_TRUE(wait_connected());
    auto hello = host->received().at(0);
    // The launcher reads output as frames.
    EXPECT_EQ(hello,
        (Json { { "fp", hostproto::owner_fingerprint(platform.token()) }, { "frames", true }, { "op", "hello" },
            { "token", "host-token" } }));

    auto sessions = app.local.sessions.get();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions["hc-1"]->name, "First");
    EXPECT_EQ(sessions["hc-1"]->scrollback->get(), "so far");
    EXPECT_EQ(sessions["hc-2"]->name, std::nullopt);
    EXPECT_EQ(sessions["hc-2"]->cwd, "");
    ASSERT_TRUE(wait_closed("hc-vanished"));
    EXPECT_EQ((*closed_of("hc-vanished"))["reason"], "the session ended");

    // Reports and saved hooks go to the platform; the replayed hook's answer goes back with id 0.
    ASSERT_TRUE(platform.wait_for_requests("/api/velu/local/done", 2));
    ASSERT_TRUE(platform.wait_for_requests("/api/velu/local/hook", 1));
    EXPECT_EQ(platform.requests_to("/api/velu/local/hook")[0].json(),
        (Json { { "clientId", "c-test" }, { "event", "done" }, { "sid", "hc-1" } }));
    auto result = host->wait_op("hook-result");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["id"], 0);

    // Output, a new session, snapshots, undelivered input, a failed start and an end.
    host->send({ { "type", "data" }, { "sid", "hc-1" }, { "data", " and more" } });
    host->send({ { "type", "started" }, { "sid", "hc-3" }, { "cwd", "/x" }, { "startedAt", "2026-01-01T00:00:01Z" } });
    for (int i = 0; i < 5; ++i)
        host->send({ { "type", "undelivered" }, { "sid", "hc-1" }, { "why", "gone away" } });
    host->send({ { "type", "snapshot" }, { "sid", "hc-2" }, { "found", true }, { "alive", true }, { "quietMs", 5300 },
        { "data", "" } });
    host->send({ { "type", "snapshot" }, { "sid", "hc-3" }, { "found", true }, { "alive", false }, { "data", "" } });
    host->send({ { "type", "snapshot" }, { "sid", "hc-none" }, { "found", false }, { "data", "" } });
    host->send({ { "type", "snapshot" }, { "sid", "hc-4" }, { "data", "" } });
    host->send({ { "type", "start-failed" }, { "sid", "hc-5" }, { "message", "no such folder on this machine: /q" } });
    host->send({ { "type", "gone" }, { "sid", "hc-1" } });
    ASSERT_TRUE(wait_closed("hc-1"));
    ASSERT_TRUE(wait_closed("hc-5"));

    EXPECT_TRUE(wait_until([&] { return log.data_of("@c-test", "hc-1").find("gone away") != std::string::npos; }));
    EXPECT_TRUE(wait_until([&] { return !log.data_of("@c-test", "hc-4").empty(); }));
    EXPECT_EQ(log.data_of("@c-test", "hc-1"),
        " and more\r\n\x1b[33m— what you typed did not reach this session: gone away. —\x1b[0m\r\n");
    auto grey = [](const std::string& s) { return "\x1b[90m" + s + "\x1b[0m\r\n"; };
    EXPECT_EQ(log.data_of("@c-test", "hc-2"),
        grey("— nothing has been printed here yet (5s so far). The shell is running; type into it and it answers. —"));
    EXPECT_EQ(log.data_of("@c-test", "hc-3"), grey("— this session's shell has exited. —"));
    EXPECT_EQ(log.data_of("@c-test", "hc-none"), grey("— the terminal host is not running this session any more. —"));
    EXPECT_EQ(log.data_of("@c-test", "hc-4"),
        grey("— nothing has been printed here yet (0s so far). The shell is running; type into it and it answers. —"));
    EXPECT_EQ(log.data_of("@c-test", "hc-5"),
        "\r\n\x1b[31mCould not start a session here: no such folder on this machine: /q\x1b[0m\r\n");
    EXPECT_EQ((*closed_of("hc-5"))["reason"], "no such folder on this machine: /q");
    ASSERT_TRUE(platform.wait_for_requests("/api/velu/local/close", 1));

    auto now = app.local.sessions.get();
    EXPECT_EQ(now.count("hc-1"), 0u);
    ASSERT_EQ(now.count("hc-3"), 1u);
    EXPECT_EQ(now["hc-3"]->cwd, "/x");
    EXPECT_EQ(app.local.host_version.get(), QV_VERSION);

    // The host goes away: the link empties, the error is recorded, the client comes back.
    host->hang_up();
    ASSERT_TRUE(wait_until([&] { return host->connections() >= 2; }));
    EXPECT_EQ(app.local.host->last_error.get(), "the terminal host hung up");
}

TEST_F(HostClient, AnOlderHostWithoutSessionsIsRetired)
{
    host = std::make_unique<FakeHost>(discovery, Json { { "version", "0.4.100" } });
    start_client();
    ASSERT_TRUE(host->wait_op("retire"));
    ASSERT_TRUE(wait_until([&] { return host->connections() >= 2; }));
    EXPECT_EQ(app.local.host->stream.get(), nullptr);

    // With sessions it is kept, and retired after its last session is gone.
    host->set_hello(Json { { "version", "0.4.100" }, { "sessions", { { { "sid", "hc-kept" } } } } });
    ASSERT_TRUE(wait_until([&] { return app.local.host_version.get() == "0.4.100"; }));
    ASSERT_TRUE(wait_connected());
    auto retires_before = 0;
    for (auto& l : host->received())
        retires_before += l.value("op", "") == "retire";
    host->send({ { "type", "gone" }, { "sid", "hc-kept" } });
    ASSERT_TRUE(host->wait_for([&](const std::vector<Json>& lines) {
        int n = 0;
        for (auto& l : lines)
            n += l.value("op", "") == "retire";
        return n > retires_before;
    }));
}

TEST_F(HostClient, WrongPeerTwiceStartsANewHost)
{
    host = std::make_unique<FakeHost>(discovery, Json::object(), "host-token");
    // The discovery file names a different token: the peer closes without a hello.
    (void)write_file_atomic(discovery, dump_json(Json { { "port", host->port() }, { "token", "stale" } }));
    start_client();
    ASSERT_TRUE(wait_until([&] { return app.local.host->last_error.get() == "not the terminal host"; }));
    // The second failure in a row starts a host (here one that cannot be started).
    ASSERT_TRUE(wait_until([&] { return host->connections() >= 2; }));
    EXPECT_EQ(app.local.host->stream.get(), nullptr);
    // With the discovery file gone, the client tries to start the host itself and says why it failed.
    stop_client();
    fs::remove(discovery);
    app.local.host->last_error.set("");
    start_client();
    ASSERT_TRUE(wait_until([&] { return !app.local.host->last_error.get().empty(); }));
    EXPECT_TRUE(app.local.host->last_error.get().starts_with("could not start the terminal host: "))
        << app.local.host->last_error.get();
}

TEST_F(HostClient, GarbageIsSkippedAndBrokenTextEndsTheConnection)
{
    host = std::make_unique<FakeHost>(discovery);
    start_client();
    ASSERT_TRUE(wait_connected());
    host->send_raw("not json\n[1]\n{\"type\":5}\n{\"type\":\"nonsense\"}\n{\"type\":\"hello\"}\n");
    host->send({ { "type", "data" }, { "sid", "hc-g" }, { "data", "still here" } });
    ASSERT_TRUE(wait_data("hc-g", "still here"));
    EXPECT_EQ(host->connections(), 1);
    // Output frames among lines, one of them split over two writes.
    std::string frames;
    hostproto::append_data_frame(frames, "hc-g", ", framed\n");
    hostproto::append_data_frame(frames, "hc-g", "\x1e{\"type\":\"gone\"}\n");
    host->send_raw(frames.substr(0, 7));
    host->send_raw(frames.substr(7) + "not json\n");
    frames.clear();
    hostproto::append_data_frame(frames, "hc-g", "; done");
    host->send_raw(frames);
    ASSERT_TRUE(wait_data("hc-g", "still here, framed\n\x1e{\"type\":\"gone\"}\n; done"));
    EXPECT_EQ(host->connections(), 1);
    // A line that is not UTF-8 is a read error: the client drops the connection and comes back.
    host->send_raw("{\"type\":\"data\",\"sid\":\"hc-g\",\"data\":\"\xff\"}\n");
    ASSERT_TRUE(wait_until([&] { return host->connections() >= 2; }));
    // Half a line and a hang-up: the same.
    ASSERT_TRUE(wait_connected());
    host->send_raw("{\"type\":\"data\",");
    host->hang_up();
    ASSERT_TRUE(wait_until([&] { return host->connections() >= 3; }));
    EXPECT_EQ(log.data_of("@c-test", "hc-g"), "still here, framed\n\x1e{\"type\":\"gone\"}\n; done");
}

// A host that keeps turning the launcher away is replaced only when the process the discovery
// file names is no longer a terminal host serving that file: a live one is only busy, and a
// second host would take the file, and the first one's sessions, away from the application.
TEST_F(HostClient, ABusyHostThatStillRunsIsNeverReplaced)
{
    const fs::path root = std::getenv("QV_TEST_ROOT");
    const fs::path marker = root / "host-started";
    const fs::path starter = root / "host-starter";
    ASSERT_TRUE(write_file_atomic(starter, "#!/bin/sh\necho \"$@\" >> '" + marker.string() + "'\n", 0755));
    local::host_executable_override() = starter.string();

    // A real terminal host on this discovery file, which it names itself in.
    os::ProcessSpec spec;
    spec.argv = { QV_EXECUTABLE, "--pty-host", discovery.string() };
    auto real = os::spawn_process(spec);
    ASSERT_TRUE(real) << real.error().message;
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            ::kill(pid, SIGKILL);
            (void)os::wait_process(pid);
        }
    } reap { real->pid };
    ASSERT_TRUE(wait_until([&] {
        auto d = hostproto::read_discovery(discovery);
        return d && d->pid == real->pid;
    }));

    struct Case {
        const char* named;
        std::optional<long> pid;
        bool replaced;
    };
    const Case cases[] = {
        { "a terminal host that still runs", real->pid, false },
        { "a process that is no terminal host", static_cast<long>(::getpid()), true },
        { "no process", std::nullopt, true },
    };
    for (const auto& c : cases) {
        fs::remove(marker);
        host = std::make_unique<FakeHost>(discovery, Json::object(), "host-token");
        // The file names a token the peer at its port does not take: every hello is refused.
        Json named { { "port", host->port() }, { "token", "stale" } };
        if (c.pid)
            named["pid"] = *c.pid;
        ASSERT_TRUE(write_file_atomic(discovery, dump_json(named)));
        start_client();
        // Two refusals in a row decide, before the next attempt, whether a host is started.
        ASSERT_TRUE(wait_until([&] { return host->connections() >= 3; })) << c.named;
        stop_client();
        EXPECT_EQ(fs::exists(marker), c.replaced) << c.named;
    }
}
