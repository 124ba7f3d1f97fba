#include "local_fixture.hpp"
#include "shell/dispatcher.hpp"

using namespace qv;
using namespace qv::testing;

namespace {
class LocalCommands : public LocalTest {
protected:
    void SetUp() override
    {
        LocalTest::SetUp();
        register_local_commands(app.commands);
        platform.reply("POST", "/api/velu/local/close", Json { { "ok", true } });
    }
    CommandResult call(const std::string& name, const Json& payload = Json::object())
    {
        return invoke_blocking(app, name, payload);
    }
};
} // namespace

TEST_F(LocalCommands, InfoNamesThisMachine)
{
    auto info = *call("local_info");
    EXPECT_EQ(info["clientId"], "c-test");
    EXPECT_EQ(info["project"], "@c-test");
    EXPECT_TRUE(info["ready"].is_boolean());
    EXPECT_TRUE(info["detail"].is_string());
    EXPECT_TRUE(info["defaultCwd"].is_string());
    app.local.client_id.set("");
    EXPECT_EQ((*call("local_info"))["project"], "@");
}

TEST_F(LocalCommands, CloseStopsHereAndTellsThePlatform)
{
    HostPipe host(app);
    add_session("lcl-1");
    EXPECT_EQ(*call("local_close", { { "clientId", "c-test" }, { "sid", "lcl-1" } }), Json(nullptr));
    ASSERT_TRUE(wait_closed("lcl-1"));
    EXPECT_EQ((*closed_of("lcl-1"))["reason"], "stopped");
    // Not running here: the kill still goes out, nothing is emitted.
    EXPECT_EQ(*call("local_close", { { "clientId", "c-test" }, { "sid", "lcl-none" } }), Json(nullptr));
    // Another machine (letter case counts): only the platform is told.
    EXPECT_EQ(*call("local_close", { { "clientId", "C-TEST" }, { "sid", "lcl-other" } }), Json(nullptr));
    auto lines = host.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Json { { "op", "kill" }, { "sid", "lcl-1" } }));
    EXPECT_EQ(lines[1], (Json { { "op", "kill" }, { "sid", "lcl-none" } }));
    auto posts = platform.requests_to("/api/velu/local/close");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[2].json(), (Json { { "clientId", "C-TEST" }, { "sid", "lcl-other" } }));
    EXPECT_FALSE(closed_of("lcl-none"));

    // Refused or signed out: the local stop has happened anyway.
    platform.reply("POST", "/api/velu/local/close", Json { { "error", "nope" } }, 400);
    add_session("lcl-2");
    auto r = call("local_close", { { "clientId", "c-test" }, { "sid", "lcl-2" } });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "HTTP 400: nope");
    EXPECT_TRUE(closed_of("lcl-2"));
    test::clear_token();
    EXPECT_EQ(call("local_close", { { "clientId", "c-test" }, { "sid", "x" } }).error().message, "not authenticated");
}
