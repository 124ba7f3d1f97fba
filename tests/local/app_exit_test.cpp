// The application's end: every background loop it runs is a task of its group, and stopping the
// group ends and joins them all at once, however long their own waits and time limits are.
#include "consoles/console_commands.hpp"
#include "consoles/remote_console.hpp"
#include "fake_host.hpp"
#include "local/host_client.hpp"
#include "local/reports.hpp"
#include "local_fixture.hpp"
#include "shell/dispatcher.hpp"

#include <thread>

using namespace qv;
using namespace qv::testing;
using namespace std::chrono_literals;

namespace {

class AppExit : public LocalTest {
protected:
    void SetUp() override
    {
        LocalTest::SetUp();
        // Every wait far longer than the test may take.
        auto& t = timing();
        t.reconnect_delay = 1h;
        t.snapshot_wait = 1h;
        t.done_first_backoff = 1h;
        t.done_timeout = 1h;
        t.hook_backoff_step = 1h;
        t.hook_timeout = 1h;
        app.timings.get<conout::RemoteTiming>().initial_backoff = 1h;
        app.timings.get<conout::RemoteTiming>().jitter_modulo = 0;
        local::host_executable_override() = "/nonexistent/quorvane";
    }
    void TearDown() override
    {
        local::host_executable_override().clear();
        LocalTest::TearDown();
    }
    static bool eventually(const std::function<bool()>& pred)
    {
        for (int i = 0; i < 500; ++i) {
            if (pred())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool platform_saw(const std::string& path)
    {
        for (const auto& r : platform.requests())
            if (r.path == path)
                return true;
        return false;
    }
};

} // namespace

TEST_F(AppExit, StopsAndJoinsEveryTaskPromptly)
{
    // Reports that hang or retry, and a remote console waiting to reconnect.
    platform.on("POST", "/api/velu/local/done", [](const fake::Request&) {
        fake::Response r;
        r.hang = true;
        return r;
    });
    platform.on("POST", "/api/velu/local/hook", [](const fake::Request&) {
        fake::Response r;
        r.drop = true;
        return r;
    });
    platform.refuse_ws("/api/projects/demo/console", 502);

    auto owned = std::make_unique<App>();
    App& a = *owned;
    // The long limits set up above, for this App.
    a.timings.get<local::LocalTiming>() = timing();
    a.timings.get<conout::RemoteTiming>() = app.timings.get<conout::RemoteTiming>();
    a.local.client_id.set("c-exit");
    register_console_commands(a.commands);

    // The terminal-host client, connected, with its writer.
    auto discovery = test::data_folder() / "pty-host-v2.json";
    FakeHost host(discovery);
    a.tasks.spawn([&a, discovery](const StopSignal& stop) { local::host_client_loop(a, discovery, stop); });
    ASSERT_TRUE(eventually([&] { return a.local.host->stream.get() != nullptr; }));

    // A local console waiting for the host's snapshot, and the output task with its note.
    auto session = std::make_shared<local::LocalSession>();
    session->sid = "exit-s";
    a.local.sessions.with([&](auto& m) { m[session->sid] = session; });
    ASSERT_EQ(
        *invoke_blocking(a, "console_open", { { "project", "@c-exit" }, { "session", "exit-s" }, { "fresh", false } }),
        Json(true));
    // A remote console between two connection attempts.
    ASSERT_EQ(*invoke_blocking(a, "console_open", { { "project", "demo" }, { "session", "r" }, { "fresh", true } }),
        Json(true));
    // A done report whose request hangs, and a hook whose retry waits.
    local::report_session_done(a, "exit-s", "all done");
    local::forward_hook(a, 1, "exit-s", Json::object());
    ASSERT_TRUE(
        eventually([&] { return platform_saw("/api/velu/local/done") && platform_saw("/api/velu/local/hook"); }));
    // host client, writer, snapshot wait, output, remote console, done report, hook report
    ASSERT_TRUE(eventually([&] { return a.tasks.running() >= 7; })) << a.tasks.running();

    auto t0 = std::chrono::steady_clock::now();
    a.tasks.stop_and_join();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(a.tasks.running(), 0u);
    // Nothing runs on: the App can go (LeakSanitizer checks that it leaves nothing behind).
    EXPECT_FALSE(a.tasks.spawn([](const StopSignal&) {}));
    owned.reset();
}
