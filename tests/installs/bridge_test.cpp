// The whole round through the real program and its test bridge: a project's latest release is
// found, installed with progress, launched, updated while it runs, and uninstalled.
#include "desktop_support.hpp"
#include "fixture.hpp"

#include <atomic>
#include <csignal>

using namespace qv;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;

class Bridge : public qv::test::InstallsFixture {
protected:
    // Sends one command and reads until its reply; events on the way are kept.
    OrderedJson ask(const std::string& cmd, const Json& args = Json::object())
    {
        const int id = ++m_id;
        ws.send({ { "id", id }, { "cmd", cmd }, { "args", args } });
        for (;;) {
            auto m = ws.receive(kLimit);
            if (!m) {
                ADD_FAILURE() << "no reply to " << cmd;
                return OrderedJson();
            }
            if (m->contains("event")) {
                seen.push_back(*m);
                continue;
            }
            if ((*m)["id"] == id)
                return *m;
        }
    }
    // Reads events until one of that name arrives.
    bool await(const std::string& event)
    {
        for (auto& e : seen) {
            if (e["event"] == event) {
                e["event"] = "(taken) " + event;
                return true;
            }
        }
        for (;;) {
            auto m = ws.receive(kLimit);
            if (!m)
                return false;
            if ((*m).value("event", "") == event)
                return true;
            seen.push_back(*m);
        }
    }
    std::size_t count(const std::string& event)
    {
        std::size_t n = 0;
        for (auto& e : seen)
            n += e["event"] == event;
        return n;
    }
    // The member names of a JSON object, in the order they arrived.
    static std::vector<std::string> keys(const OrderedJson& object)
    {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items())
            out.push_back(key);
        return out;
    }

    // Starts the headless application with its test bridge and connects to the main page's wire.
    void start_app()
    {
        const std::string dir = (root / "bridge").string();
        fs::create_directories(dir);
        child = qv::test::Child::spawn({ QV_EXECUTABLE },
            { { "QUORVANE_HEADLESS", "1" }, { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" }, { "DISPLAY", "" } },
            dir + "/app.log");
        ASSERT_TRUE(child);
        auto info = qv::test::wait_for_bridge_file(dir + "/bridge.json", kLimit);
        ASSERT_TRUE(info) << "no bridge file";
        ASSERT_TRUE(ws.connect(info->port, info->token, "main"));
    }
    // Ends it as the desktop would, and checks it exits cleanly.
    void stop_app()
    {
        child->signal(SIGTERM);
        EXPECT_EQ(child->wait_for(kLimit), std::optional<int>(0));
    }

    std::optional<qv::test::Child> child;
    qv::test::WsClient ws;
    std::vector<OrderedJson> seen;

private:
    int m_id = 0;
};

} // namespace

TEST_F(Bridge, FindInstallLaunchUpdateUninstall)
{
    const std::string v1 = read_text(QV_TINY_APP);
    const std::string v2 = v1 + std::string("\0v2", 3);
    std::atomic<bool> second { false };
    server.on("GET", "/api/projects/app/releases/latest", [&](const fake::Request&) {
        const std::string& bytes = second ? v2 : v1;
        return fake::Response::json({ { "release",
            { { "version", second ? "2" : "1" },
                { "assets",
                    { { { "filename", "app" }, { "size", bytes.size() }, { "sha256", sha256_hex(bytes) },
                        { "platform", "linux-x64" } } } } } } });
    });
    serve_asset("app", "1", "app", v1);
    serve_asset("app", "2", "app", v2);

    ASSERT_NO_FATAL_FAILURE(start_app());

    auto release = ask("latest_release", { { "project", "app" } });
    ASSERT_EQ(release["ok"], true) << release.dump();
    using Keys = std::vector<std::string>;
    // Replies and events keep the members' order the whole way to the page.
    EXPECT_EQ(keys(release), (Keys { "id", "ok", "value" }));
    EXPECT_EQ(keys(release["value"]), (Keys { "version", "name", "notes", "created_at", "assets" }));
    EXPECT_EQ(keys(release["value"]["assets"][0]), (Keys { "filename", "size", "sha256", "platform", "contentType" }));
    const Json asset = release["value"]["assets"][0];
    auto installed = ask("download_and_install",
        { { "project", "app" }, { "version", release["value"]["version"] }, { "filename", asset["filename"] },
            { "expectedSha", asset["sha256"] } });
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    EXPECT_GE(count("download-progress"), 1u);
    for (auto& e : seen) {
        if (e["event"] == "download-progress") {
            EXPECT_EQ(keys(e["payload"]), (Keys { "project", "version", "filename", "received", "total" }));
        }
    }
    EXPECT_EQ(keys(installed["value"]), (Keys { "version", "files", "primary_exe", "installed_at" }));
    EXPECT_TRUE(await("install-complete"));
    const fs::path folder = installs() / "app";
    EXPECT_EQ(installed["value"]["primary_exe"], (folder / "app").string());

    ASSERT_EQ(ask("launch", { { "project", "app" } })["ok"], true);
    EXPECT_TRUE(await("app-launched"));
    EXPECT_EQ(ask("running_apps")["value"], Json::array({ "app" }));

    second = true;
    release = ask("latest_release", { { "project", "app" } });
    ASSERT_EQ(release["value"]["version"], "2");
    auto updated = ask("update_restarting",
        { { "project", "app" }, { "version", "2" }, { "filename", "app" },
            { "expectedSha", release["value"]["assets"][0]["sha256"] } });
    ASSERT_EQ(updated["ok"], true) << updated.dump();
    EXPECT_TRUE(await("app-exited"));
    EXPECT_TRUE(await("app-launched"));
    EXPECT_EQ(read_text(folder / "app"), v2);
    EXPECT_EQ(ask("running_apps")["value"], Json::array({ "app" }));

    // Uninstalling a running app is refused; once it has ended, it goes.
    auto refused = ask("uninstall", { { "project", "app" } });
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused.value("error", "").find("app-running"), std::string::npos);
    write_text(folder / "quit", "");
    EXPECT_TRUE(await("app-exited"));
    EXPECT_EQ(ask("uninstall", { { "project", "app" } })["ok"], true);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(ask("get_installed")["value"], Json::object());

    stop_app();
}

TEST_F(Bridge, PlatformRepliesReachThePageInThePlatformsOrder)
{
    // Keys deliberately out of sorted order, at every depth.
    const std::string reply = R"({"zeta":{"y":1,"b":[{"k2":true,"k1":null}]},"alpha":"a","mid":2})";
    for (const char* path : { "/api/me", "/api/tasks", "/api/model-catalog", "/api/credits" })
        server.on(
            "GET", path, [&](const fake::Request&) { return fake::Response::text(reply, 200, "application/json"); });

    ASSERT_NO_FATAL_FAILURE(start_app());

    const std::pair<const char*, Json> calls[] = {
        { "me", Json::object() },
        { "list_tasks", Json::object() },
        { "model_catalog", Json::object() },
        { "credits_status", { { "fresh", false } } },
    };
    for (const auto& [cmd, args] : calls) {
        auto answer = ask(cmd, args);
        ASSERT_EQ(answer["ok"], true) << cmd << ": " << dump_json(answer);
        EXPECT_EQ(dump_json(answer["value"]), reply) << cmd;
    }

    stop_app();
}
