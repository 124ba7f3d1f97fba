// latest_release, download_and_install and update_restarting against the fake platform, with
// a tiny real program as the installed app.
#include "fixture.hpp"

#include "installs/launch.hpp"
#include "installs/records.hpp"
#include "shell/http.hpp"

#include <csignal>
#include <sys/stat.h>

using namespace qv;

namespace {

class Installing : public qv::test::InstallsFixture {
protected:
    void TearDown() override
    {
        quit_apps();
        InstallsFixture::TearDown();
    }
    Json install(const std::string& command, const std::string& project, const std::string& version,
        const std::string& filename, const Json& sha)
    {
        Json args { { "project", project }, { "version", version }, { "filename", filename } };
        if (!sha.is_null())
            args["expectedSha"] = sha;
        auto r = call(command, args);
        EXPECT_TRUE(r) << r.error().message;
        return r ? Json::parse(r->dump()) : Json();
    }
    // Ends every started app by asking it to quit, and waits for its exit.
    void quit_apps()
    {
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(installs(), ec)) {
            if (entry.is_directory())
                write_text(entry.path() / "quit", "");
        }
        EXPECT_TRUE(wait_until([&] { return app.launcher.running.get().empty(); }));
    }
    static std::string tiny_app() { return read_text(QV_TINY_APP); }
    // The pids of the app instances that have started in the folder ("ran-<pid>").
    static std::vector<int> started(const fs::path& folder, const std::string& prefix = "ran-")
    {
        std::vector<int> pids;
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(folder, ec)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(prefix) && !name.ends_with(".tmp"))
                pids.push_back(std::stoi(name.substr(prefix.size())));
        }
        return pids;
    }
    // Whether a download's temporary file was left in the folder.
    static bool holds_part(const fs::path& folder)
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            if (e.path().extension() == ".part")
                return true;
        }
        return false;
    }
    // Running, not merely a zombie waiting for whoever adopted it to collect it.
    static bool alive(int pid)
    {
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }
};

} // namespace

TEST_F(Installing, LatestRelease)
{
    server.reply("GET", "/api/projects/my%20app/releases/latest",
        { { "release", { { "version", "2.0" }, { "assets", { { { "filename", "app" }, { "size", 3 } } } } } } });
    auto r = call("latest_release", { { "project", "my app" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->dump(),
        R"({"version":"2.0","name":null,"notes":null,"created_at":null,"assets":[{"filename":"app",)"
        R"("size":3,"sha256":null,"platform":null,"contentType":null}]})");

    // The launcher's own release: public route, no credential, no token needed.
    server.on(
        "GET", "/dl/tembrix/launcher/releases/latest",
        [](const fake::Request& req) {
            EXPECT_FALSE(req.header("authorization"));
            return fake::Response::json({ { "release", { { "version", "9" } } } });
        },
        true);
    ASSERT_TRUE(delete_api_token());
    EXPECT_EQ((*call("latest_release", { { "project", "launcher" } }))["version"], "9");
    EXPECT_EQ(error_of("latest_release", { { "project", "p" } }), "not authenticated");
    ASSERT_TRUE(store_api_token(server.token()));

    const std::string url = server.base_url() + "/api/projects/p/releases/latest";
    struct Case {
        const char* name;
        fake::Response answer;
        std::string expected; // "null" for a null answer
    };
    const Case cases[] = {
        { "404 is no release", fake::Response::json({ { "error", "none" } }, 404), "null" },
        { "410 fails", fake::Response::text("", 410), "version check failed (410 Gone) at " + url },
        { "body trimmed to 200 characters", fake::Response::text("  " + std::string(300, 'e') + "\n", 500),
            "version check failed (500 Internal Server Error) at " + url + " \u2014 " + std::string(200, 'e') },
        { "unknown status", fake::Response::text("x", 599),
            "version check failed (599 error) at " + url + " \u2014 x" },
        { "release null", fake::Response::json({ { "release", nullptr } }), kDecodeErrorText },
        { "not JSON", fake::Response::text("<html>", 200), kDecodeErrorText },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/api/projects/p/releases/latest", [a = c.answer](const fake::Request&) { return a; });
        auto got = call("latest_release", { { "project", "p" } });
        EXPECT_EQ(got ? got->dump() : got.error().message, c.expected);
    }

    server.stop();
    EXPECT_EQ(error_of("latest_release", { { "project", "p" } }),
        "could not reach " + server.base_url() + ": " + send_error_text(url));
}

TEST_F(Installing, InstallsRecordsAndReplaces)
{
    serve_asset("web", "1", "site.zip", "zip bytes");
    auto rec = install("download_and_install", "web", "1", "site.zip", nullptr);
    const std::string file = (installs() / "web" / "site.zip").string();
    EXPECT_EQ(rec["version"], "1");
    EXPECT_EQ(rec["files"], Json::array({ file }));
    EXPECT_TRUE(rec["primary_exe"].is_null());
    EXPECT_EQ(read_text(file), "zip bytes");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(events("install-complete").size(), 1u);
    EXPECT_EQ(events("install-complete")[0].payload, "web");
    EXPECT_EQ(Json::parse(call("get_installed")->dump())["web"]["files"][0], file);

    // Version 2 under another name: version 1's file stays, the record lists only version 2.
    serve_asset("web", "2", "site-2.zip", "v2");
    rec = install("download_and_install", "web", "2", "site-2.zip", sha256_hex("v2"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(rec["files"].size(), 1u);
    EXPECT_EQ(load_installed().at("web").version, "2");

    // A failing download leaves file and record alone.
    serve_asset("web", "3", "site-2.zip", "v3");
    EXPECT_EQ(error_of("download_and_install",
                  { { "project", "web" }, { "version", "3" }, { "filename", "site-2.zip" }, { "expectedSha", "00" } }),
        "checksum mismatch (expected 00, got " + sha256_hex("v3") + ")");
    EXPECT_EQ(read_text(installs() / "web" / "site-2.zip"), "v2");
    EXPECT_EQ(load_installed().at("web").version, "2");
}

TEST_F(Installing, RefusesUnsafeInput)
{
    // Names that would leave the project's folder.
    for (std::string bad : { "", ".", "..", "a/b", "a\\b", "c:x" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(call("download_and_install", { { "project", bad }, { "version", "1" }, { "filename", "f" } }));
        EXPECT_FALSE(call("download_and_install", { { "project", "p" }, { "version", "1" }, { "filename", bad } }));
    }
    EXPECT_TRUE(server.requests().empty());

    // Values placed in the URL path are percent-encoded.
    serve_asset("p", "1%2F..%3Fx", "a%20b.txt", "t");
    install("download_and_install", "p", "1/..?x", "a b.txt", nullptr);

    // A program without a digest to check it by is never installed.
    serve_asset("p", "1", "tool.AppImage", "whatever");
    server.clear_requests();
    EXPECT_EQ(
        error_of("download_and_install", { { "project", "p" }, { "version", "1" }, { "filename", "tool.AppImage" } }),
        "refusing to install tool.AppImage: it is a program and the release gives no SHA-256 digest to check it "
        "against");
    EXPECT_TRUE(server.requests().empty());
    serve_asset("p", "1", "tool", tiny_app());
    EXPECT_EQ(error_of("download_and_install",
                  { { "project", "p" }, { "version", "1" }, { "filename", "tool" }, { "expectedSha", "" } }),
        "refusing to install tool: it is a program and the release gives no SHA-256 digest to check it against");
    EXPECT_FALSE(fs::exists(installs() / "p" / "tool"));
    EXPECT_FALSE(holds_part(installs() / "p"));

    ASSERT_TRUE(delete_api_token());
    EXPECT_EQ(error_of("download_and_install", { { "project", "p" }, { "version", "1" }, { "filename", "f" } }),
        "not authenticated");
}

TEST_F(Installing, LaunchRunsUntilExitAndRaisesInsteadOfStartingTwice)
{
    EXPECT_EQ(error_of("launch", { { "project", "app" } }), "app is not installed");
    ASSERT_TRUE(call("install_web_shortcut", { { "project", "web" } }));
    EXPECT_EQ(error_of("launch", { { "project", "web" } }), "no runnable .exe in this release");

    const std::string bytes = tiny_app();
    serve_asset("app", "1", "app", bytes);
    auto rec = install("download_and_install", "app", "1", "app", sha256_hex(bytes));
    const fs::path folder = installs() / "app";
    EXPECT_EQ(rec["primary_exe"], (folder / "app").string());
    EXPECT_EQ(fs::status(folder / "app").permissions() & fs::perms::mask, static_cast<fs::perms>(0755));

    ASSERT_TRUE(call("launch", { { "project", "app" } }));
    ASSERT_TRUE(wait_for_events("app-launched", 1));
    EXPECT_EQ(events("app-launched")[0].payload, "app");
    EXPECT_EQ(call("running_apps")->dump(), R"(["app"])");
    ASSERT_TRUE(wait_until([&] { return started(folder).size() == 1; }));
    const int pid = started(folder)[0];
    // In its own folder and its own process group.
    EXPECT_EQ(read_text(folder / ("ran-" + std::to_string(pid))), std::to_string(pid) + " " + folder.string());
    EXPECT_EQ(app.launcher.pids.get().at("app"), static_cast<std::uint32_t>(pid));

    // A second launch raises (no display here: nothing) and starts nothing.
    ASSERT_TRUE(call("launch", { { "project", "app" } }));
    EXPECT_EQ(events("app-launched").size(), 1u);

    // Installing over the running app is refused; the old file stays.
    serve_asset("app", "2", "app", bytes + "v2");
    EXPECT_EQ(error_of("download_and_install",
                  { { "project", "app" }, { "version", "2" }, { "filename", "app" },
                      { "expectedSha", sha256_hex(bytes + "v2") } }),
        "app-running");
    EXPECT_EQ(read_text(folder / "app"), bytes);
    EXPECT_FALSE(holds_part(folder));
    EXPECT_TRUE(error_of("uninstall", { { "project", "app" } }).find("app-running") != std::string::npos);

    write_text(folder / "quit", "");
    ASSERT_TRUE(wait_for_events("app-exited", 1));
    EXPECT_EQ(events("app-exited")[0].payload, "app");
    EXPECT_EQ(call("running_apps")->dump(), "[]");
    EXPECT_TRUE(app.launcher.pids.get().empty());
    fs::remove(folder / "quit");

    // Deleted by hand: the launch says so.
    fs::remove(folder / "app");
    EXPECT_EQ(error_of("launch", { { "project", "app" } }), "executable file is missing on disk");
    EXPECT_EQ(events("app-launched").size(), 1u);
}

TEST_F(Installing, SecondInstanceIsNotForgottenWhenTheFirstEnds)
{
    const std::string bytes = tiny_app();
    serve_asset("app", "1", "app", bytes);
    install("download_and_install", "app", "1", "app", sha256_hex(bytes));
    const fs::path folder = installs() / "app";

    ASSERT_TRUE(call("launch_new", { { "project", "app" } }));
    ASSERT_TRUE(wait_until([&] { return started(folder).size() == 1; }));
    const int first = started(folder)[0];
    ASSERT_TRUE(call("launch_new", { { "project", "app" } }));
    ASSERT_TRUE(wait_until([&] { return started(folder).size() == 2; }));
    EXPECT_EQ(events("app-launched").size(), 2u);
    const auto newest = app.launcher.pids.get().at("app");
    EXPECT_NE(newest, static_cast<std::uint32_t>(first));

    // The first instance ends (killed with its group): the project still runs.
    ::kill(-first, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return app_instances(app, "app").size() == 1; }));
    EXPECT_TRUE(events("app-exited").empty());
    EXPECT_EQ(call("running_apps")->dump(), R"(["app"])");
    EXPECT_EQ(app.launcher.pids.get().at("app"), newest);

    write_text(folder / "quit", "");
    ASSERT_TRUE(wait_for_events("app-exited", 1));
    EXPECT_EQ(call("running_apps")->dump(), "[]");
}

TEST_F(Installing, UpdateRestartingEndsTheGroupInstallsAndStartsAgain)
{
    const std::string v1 = tiny_app();
    const std::string v2 = v1 + std::string("\0v2", 3); // still the same program, other bytes
    serve_asset("app", "1", "app", v1);
    serve_asset("app", "2", "app", v2);
    const fs::path folder = installs() / "app";

    // Not started from here: nothing is ended, nothing is started afterwards.
    install("update_restarting", "app", "1", "app", sha256_hex(v1));
    EXPECT_TRUE(events("app-launched").empty());

    ASSERT_TRUE(call("launch", { { "project", "app" } }));
    ASSERT_TRUE(wait_until([&] { return started(folder).size() == 1 && started(folder, "child-").size() == 1; }));
    const int pid = started(folder)[0];
    const int child = started(folder, "child-")[0];

    auto rec = install("update_restarting", "app", "2", "app", sha256_hex(v2));
    EXPECT_EQ(rec["version"], "2");
    EXPECT_EQ(read_text(folder / "app"), v2);
    // The old instance and its child are gone, a new one runs.
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(wait_until([&] { return !alive(child); }));
    EXPECT_EQ(events("app-exited").size(), 1u);
    EXPECT_EQ(events("app-launched").size(), 2u);
    ASSERT_TRUE(wait_until([&] { return started(folder).size() == 2; }));
    EXPECT_EQ(call("running_apps")->dump(), R"(["app"])");

    // A failed relaunch is reported with the update kept: an AppImage that is no program.
    server.on("GET", "/api/projects/app/releases/3/assets/app.AppImage",
        [](const fake::Request&) { return fake::Response::text("not a program", 200); });
    auto failed = call("update_restarting",
        { { "project", "app" }, { "version", "3" }, { "filename", "app.AppImage" },
            { "expectedSha", sha256_hex("not a program") } });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("updated, but relaunch failed: ")) << failed.error().message;
    EXPECT_EQ(load_installed().at("app").version, "3");
}

TEST_F(Installing, RefusedUpdateLeavesTheRunningAppAlone)
{
    const std::string v1 = tiny_app();
    serve_asset("app", "1", "app", v1);
    install("download_and_install", "app", "1", "app", sha256_hex(v1));
    const fs::path folder = installs() / "app";
    ASSERT_TRUE(call("launch", { { "project", "app" } }));
    ASSERT_TRUE(wait_until([&] { return started(folder).size() == 1; }));
    const int pid = started(folder)[0];

    // Whatever refuses the update is found before the app would be ended.
    const std::string v2 = v1 + std::string("\0v2", 3);
    serve_asset("app", "2", "app", v2);
    struct Case {
        const char* what;
        Json args;
        std::string error;
    } cases[] = {
        { "a program without a digest",
            { { "project", "app" }, { "version", "2" }, { "filename", "app" }, { "expectedSha", nullptr } },
            "refusing to install app: it is a program and the release gives no SHA-256 digest to check it against" },
        { "a digest that does not match",
            { { "project", "app" }, { "version", "2" }, { "filename", "app" }, { "expectedSha", "00" } },
            "checksum mismatch (expected 00, got " + sha256_hex(v2) + ")" },
        { "a file the release does not have",
            { { "project", "app" }, { "version", "9" }, { "filename", "app" }, { "expectedSha", sha256_hex(v2) } },
            "download failed (HTTP 404)" },
        { "a name that is not plain",
            { { "project", "app" }, { "version", "2" }, { "filename", "../app" }, { "expectedSha", sha256_hex(v2) } },
            "not a valid file name: ../app" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of("update_restarting", c.args), c.error);
        EXPECT_TRUE(alive(pid));
        EXPECT_EQ(call("running_apps")->dump(), R"(["app"])");
    }
    EXPECT_TRUE(events("app-exited").empty());
    EXPECT_EQ(events("app-launched").size(), 1u);
    EXPECT_EQ(read_text(folder / "app"), v1);
    EXPECT_EQ(load_installed().at("app").version, "1");
    EXPECT_FALSE(holds_part(folder));
}

TEST_F(Installing, ASilentPlatformIsGivenUpOn)
{
    app.timings.get<ReleaseTiming>().lookup = std::chrono::milliseconds(300);
    app.timings.get<DownloadTiming>().stall = std::chrono::milliseconds(300);
    const auto never = [](const fake::Request&) {
        fake::Response r;
        r.hang = true;
        return r;
    };
    const auto stalls = [](const fake::Request&) {
        auto r = fake::Response::text(std::string(100'000, 'b'), 200, "application/octet-stream");
        r.chunked = true;
        r.chunk_size = 10'000;
        r.chunk_delay = std::chrono::minutes(10); // nothing after the first piece
        return r;
    };
    // Never silent for long, never done.
    const auto drips
        = [](const fake::Request&) { return fake::Response::endless("0123456789", std::chrono::milliseconds(50)); };
    const std::string base = server.base_url();
    struct Case {
        const char* command;
        Json args;
        std::string route;
        fake::FakePlatform::Handler answer;
        std::string error;
    };
    // Reached but silent is not "could not reach": each text says which limit ran out.
    const auto no_answer = [&](const std::string& route) {
        return "the platform did not answer within 0.3 seconds (" + base + route + ")";
    };
    const auto slow = [&](const std::string& route) {
        return "the platform sent less than 1 KiB a second for 0.3 seconds (" + base + route + ")";
    };
    const Case cases[] = {
        { "latest_release", { { "project", "p" } }, "/api/projects/p/releases/latest", never,
            no_answer("/api/projects/p/releases/latest") },
        { "latest_release", { { "project", "launcher" } }, "/dl/tembrix/launcher/releases/latest", never,
            no_answer("/dl/tembrix/launcher/releases/latest") },
        { "project_apk_release", { { "project", "p" } }, "/api/projects/p/releases", never,
            no_answer("/api/projects/p/releases") },
        { "latest_apk_release", Json::object(), "/download/launcher-android", never,
            no_answer("/download/launcher-android") },
        { "download_and_install", { { "project", "p" }, { "version", "1" }, { "filename", "f.zip" } },
            "/api/projects/p/releases/1/assets/f.zip", never, no_answer("/api/projects/p/releases/1/assets/f.zip") },
        { "download_and_install", { { "project", "p" }, { "version", "2" }, { "filename", "f.zip" } },
            "/api/projects/p/releases/2/assets/f.zip", stalls,
            "the platform stopped sending for 0.3 seconds (" + base + "/api/projects/p/releases/2/assets/f.zip)" },
        { "download_and_install", { { "project", "p" }, { "version", "3" }, { "filename", "f.zip" } },
            "/api/projects/p/releases/3/assets/f.zip", drips, slow("/api/projects/p/releases/3/assets/f.zip") },
        { "stage_self_update",
            { { "version", "9" }, { "filename", "quorvane" }, { "expectedSha", std::string(64, 'a') } },
            "/dl/tembrix/launcher/releases/9/assets/quorvane", drips,
            slow("/dl/tembrix/launcher/releases/9/assets/quorvane") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.route);
        server.on("GET", c.route, c.answer, true);
        EXPECT_EQ(test::error_text(call_ending(c.command, c.args)), c.error);
    }
    EXPECT_FALSE(fs::exists(installs() / "p" / "f.zip"));
    EXPECT_FALSE(holds_part(installs() / "p"));
}

TEST_F(Installing, AHugeFailedAnswerIsNotReadToTheEnd)
{
    // A failure whose body would take for ever to arrive: its first bytes make the message.
    server.on("GET", "/api/projects/p/releases/latest", [](const fake::Request&) {
        auto r = fake::Response::text(std::string(8 << 20, 'e'), 500);
        r.chunked = true;
        r.chunk_size = 64 * 1024;
        r.chunk_delay = std::chrono::minutes(10);
        return r;
    });
    EXPECT_EQ(test::error_text(call_ending("latest_release", { { "project", "p" } })),
        "version check failed (500 Internal Server Error) at " + server.base_url()
            + "/api/projects/p/releases/latest \u2014 " + std::string(200, 'e'));
}

// A release record of 300 MiB is refused as the answer it is, never held whole; the lookups
// reached the platform, so they do not say they could not.
TEST_F(Installing, AHugeReleaseRecordIsRefused)
{
    const std::string base = server.base_url();
    for (const char* path : { "/api/projects/p/releases/latest", "/api/projects/p/releases" }) {
        server.on("GET", path, [](const fake::Request&) {
            auto r = fake::Response::text(std::string(1 << 20, ' '), 200, "application/json");
            r.chunked = true;
            r.chunk_size = 64 * 1024;
            r.repeat = 300;
            return r;
        });
    }
    EXPECT_EQ(test::error_text(call_ending("latest_release", { { "project", "p" } })),
        "response body larger than 8 MiB for url (" + base + "/api/projects/p/releases/latest)");
    EXPECT_EQ(test::error_text(call_ending("project_apk_release", { { "project", "p" } })),
        "response body larger than 8 MiB for url (" + base + "/api/projects/p/releases)");
}
