#include "consoles/platform_console.hpp"
#include "event_log.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/dispatcher.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

using namespace qv;

namespace {

class PlatformConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_console_commands(app.commands);
        test::use_platform(platform);
    }
    CommandResult call(const std::string& name, const Json& payload = Json::object())
    {
        return invoke_blocking(app, name, payload);
    }
    std::vector<std::string> deletes()
    {
        std::vector<std::string> out;
        for (auto& r : platform.requests())
            if (r.method == "DELETE")
                out.push_back(r.target);
        return out;
    }

    App& app = qv::testing::leaked_app();
    fake::FakePlatform platform;
};

} // namespace

TEST_F(PlatformConsole, KillAllAndPerProjectCountWhatThePlatformConfirmed)
{
    platform.reply("GET", "/api/dev-sessions",
        Json { { "sessions",
            { { { "project", "a b" }, { "sid", "s/1" } }, { { "project", "gone" }, { "sid", "s2" } },
                { { "project", "a b" }, { "sid", "ü" }, { "state", "idle" } } } } });
    platform.reply("DELETE", "/api/projects/*", Json::object());
    platform.reply("DELETE", "/api/projects/gone/console/s2", Json { { "error", "no" } }, 404);
    EXPECT_EQ(*call("console_kill_all"), Json(2));
    EXPECT_EQ(deletes(),
        (std::vector<std::string> { "/api/projects/a%20b/console/s%2F1", "/api/projects/gone/console/s2",
            "/api/projects/a%20b/console/%C3%BC" }));

    platform.clear_requests();
    EXPECT_EQ(*call("console_kill_project", { { "project", "a b" } }), Json(2));
    EXPECT_EQ(deletes().size(), 2u);
    platform.clear_requests();
    EXPECT_EQ(*call("console_kill_project", { { "project", "none" } }), Json(0));
    EXPECT_TRUE(deletes().empty());

    platform.reply("GET", "/api/dev-sessions", Json { { "sessions", Json::array() } });
    EXPECT_EQ(*call("console_kill_all"), Json(0));
    platform.reply("GET", "/api/dev-sessions", Json::object(), 500);
    EXPECT_EQ(call("console_kill_all").error().message, "HTTP 500");
    platform.reply("GET", "/api/dev-sessions", Json { { "sessions", { { { "sid", "x" } } } } });
    EXPECT_EQ(call("console_kill_all").error().message, "error decoding response body");
}

TEST_F(PlatformConsole, KillStateAndSnapshot)
{
    platform.reply("DELETE", "/api/projects/p/console/s", Json::object(), 202);
    EXPECT_EQ(*call("console_kill_session", { { "project", "p" }, { "session", "s" } }), Json(nullptr));
    platform.reply("DELETE", "/api/projects/p/console/s", Json { { "error", "nope" } }, 403);
    EXPECT_EQ(call("console_kill_session", { { "project", "p" }, { "session", "s" } }).error().message, "HTTP 403");
    // The status alone answers: a body that breaks off after it changes nothing.
    auto cut = [](int status) {
        return [status](const fake::Request&) {
            auto r = fake::Response::text(std::string(100, 'x'), status);
            r.cut_after = 3;
            return r;
        };
    };
    platform.on("DELETE", "/api/projects/p/console/s", cut(200));
    EXPECT_EQ(*call("console_kill_session", { { "project", "p" }, { "session", "s" } }), Json(nullptr));
    platform.on("DELETE", "/api/projects/p/console/s", cut(404));
    EXPECT_EQ(call("console_kill_session", { { "project", "p" }, { "session", "s" } }).error().message, "HTTP 404");
    platform.on("GET", "/api/projects/p/console/state", cut(500));
    EXPECT_EQ(call("console_state", { { "project", "p" } }).error().message, "HTTP 500");
    platform.on("GET", "/api/projects/p/console/state", cut(200));
    EXPECT_EQ(call("console_state", { { "project", "p" } }).error().message, "request or response body error");

    platform.reply("GET", "/api/projects/p/console/state", Json { { "sessions", 3 } });
    EXPECT_EQ(*call("console_state", { { "project", "p" } }), (Json { { "sessions", 3 } }));
    platform.reply("GET", "/api/projects/p/console/state", Json { { "error", "why" } }, 500);
    EXPECT_EQ(call("console_state", { { "project", "p" } }).error().message, "HTTP 500");
    platform.on(
        "GET", "/api/projects/p/console/state", [](const fake::Request&) { return fake::Response::text("<x>"); });
    EXPECT_EQ(call("console_state", { { "project", "p" } }).error().message, "error decoding response body");

    platform.reply("GET", "/api/projects/p/console/s/snapshot", Json { { "error", "no such session" } }, 404);
    EXPECT_EQ(call("console_snapshot", { { "project", "p" }, { "sid", "s" } }).error().message, "no such session");
    platform.on(
        "GET", "/api/projects/p/console/s/snapshot", [](const fake::Request&) { return fake::Response::text("<x>"); });
    EXPECT_EQ(*call("console_snapshot", { { "project", "p" }, { "sid", "s" } }), Json(nullptr));

    test::clear_token();
    platform.clear_requests();
    for (auto* name :
        { "console_kill_all", "console_state", "console_snapshot", "console_kill_project", "console_kill_session" })
        EXPECT_EQ(
            call(name, { { "project", "p" }, { "sid", "s" }, { "session", "s" } }).error().message, "not authenticated")
            << name;
    EXPECT_TRUE(platform.requests().empty());
}
