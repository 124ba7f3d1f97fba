#include "fixture.hpp"

#include "shell/api.hpp"

using namespace qv;
using qv::test::PlatformFixture;

namespace {

fake::Response json_reply(const Json& j, int status = 200) { return fake::Response::json(j, status); }

} // namespace

class SignIn : public PlatformFixture {
protected:
    // /api/me accepts exactly `accepted` and answers `me` to it.
    void me_accepts(const std::string& accepted, Json me = { { "email", "a@b.c" } })
    {
        server.on(
            "GET", "/api/me",
            [accepted, me](const fake::Request& r) {
                if (r.header("authorization").value_or("") != "Bearer " + accepted)
                    return json_reply({ { "error", "unauthorized" } }, 401);
                return json_reply(me);
            },
            true);
    }
    void start_replies(const Json& reply, int status = 200)
    {
        server.on(
            "POST", "/api/auth/device/start",
            [reply, status](const fake::Request&) { return json_reply(reply, status); }, true);
    }
    void poll_replies(fake::Response reply)
    {
        server.on(
            "POST", "/api/auth/device/poll", [reply](const fake::Request&) { return reply; }, true);
    }
    std::optional<platform::DeviceSignIn> pending() { return platform::pending_device_sign_in().get(); }
};

TEST_F(SignIn, DeviceCodeSignInFromStartToStoredToken)
{
    start_replies({ { "verificationUrl", "https://x/verify" }, { "userCode", "U1" }, { "deviceCode", "D1" } });
    auto started = call("google_login_start");
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(*started, (Json { { "verification_url", "https://x/verify" } }));
    start_replies({ { "verificationUrl", "https://x/verify2" }, { "userCode", "U2" }, { "deviceCode", "D2" } });
    ASSERT_TRUE(call("google_login_start"));

    auto start_req = server.requests_to("/api/auth/device/start").at(0);
    EXPECT_FALSE(start_req.header("authorization"));
    EXPECT_EQ(start_req.json(), (Json { { "label", "Quorvane on " + device_name() } }));
    auto opened = desktop->calls();
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[0], (Json { { "call", "open_url" }, { "url", "https://x/verify" } }));

    poll_replies(fake::Response::json({ { "status", "pending" } }));
    EXPECT_EQ(call("google_login_poll").value(), nullptr);
    EXPECT_EQ(call("google_login_poll").value(), nullptr);

    me_accepts("fresh-token", { { "username", "someone" } });
    poll_replies(fake::Response::json({ { "status", "approved" }, { "token", " fresh-token\n" } }));
    EXPECT_EQ(call("google_login_poll").value(), "someone");
    EXPECT_EQ(load_api_token(), "fresh-token");

    auto polls = server.requests_to("/api/auth/device/poll");
    ASSERT_EQ(polls.size(), 3u);
    for (const auto& p : polls) {
        EXPECT_FALSE(p.header("authorization"));
        // Members in the documented order, not sorted.
        EXPECT_EQ(p.body,
            dump_json(OrderedJson { { "userCode", "U2" }, { "deviceCode", "D2" }, { "label", device_name() } }));
    }
    // Over: the next poll asks nobody.
    EXPECT_EQ(error_of("google_login_poll"), "no sign-in in progress");
    EXPECT_EQ(server.requests_to("/api/auth/device/poll").size(), 3u);
}

TEST_F(SignIn, PollOutcomes)
{
    me_accepts(server.token());
    struct Case {
        const char* what;
        fake::Response reply;
        std::string error; // "" for a null answer
        bool keeps_codes;
    };
    fake::Response dropped;
    dropped.drop = true;
    const Case cases[] = {
        { "pending", fake::Response::json({ { "status", "pending" } }), "", true },
        { "pending with 500", fake::Response::json({ { "status", "pending" } }, 500), "sign-in was not completed",
            false },
        { "expired", fake::Response::json({ { "status", "expired" } }, 410),
            "that sign-in took too long \xE2\x80\x94 try again", false },
        { "approved without token", fake::Response::json({ { "status", "approved" } }), "no token in response", false },
        { "approved with a numeric token", fake::Response::json({ { "status", "approved" }, { "token", 5 } }),
            "no token in response", false },
        { "approved, token refused", fake::Response::json({ { "status", "approved" }, { "token", "nope" } }),
            "token rejected (HTTP 401)", false },
        { "other word", fake::Response::json({ { "status", "denied" } }), "sign-in was not completed", false },
        { "no object", fake::Response::json(Json::array()), "sign-in was not completed", false },
        { "HTML page", fake::Response::text("<html>502</html>", 502, "text/html"), "error decoding response body",
            true },
        { "duplicate keys", fake::Response::text(R"({"status":"approved","status":"pending"})"),
            "error decoding response body", true },
        { "connection dropped", dropped,
            "error sending request for url (" + server.base_url() + "/api/auth/device/poll)", true },
    };
    for (const auto& c : cases) {
        platform::pending_device_sign_in().set(platform::DeviceSignIn { "U", "D" });
        poll_replies(c.reply);
        auto r = call("google_login_poll");
        if (c.error.empty())
            EXPECT_TRUE(r && r->is_null()) << c.what;
        else
            EXPECT_EQ(r ? std::string("(success)") : r.error().message, c.error) << c.what;
        EXPECT_EQ(pending().has_value(), c.keeps_codes) << c.what;
        EXPECT_EQ(load_api_token(), server.token()) << c.what; // a refused token never replaces the stored one
    }
}

TEST_F(SignIn, StartFailuresLeaveThePendingSignInAlone)
{
    platform::pending_device_sign_in().set(platform::DeviceSignIn { "U0", "D0" });
    const std::pair<fake::Response, std::string> cases[] = {
        { fake::Response::json({ { "error", "rate limited" } }, 429), "rate limited (HTTP 429)" },
        { fake::Response::text("<html>", 502, "text/html"), "could not start Google sign-in (HTTP 502)" },
        { fake::Response::json({ { "error", 5 } }, 500), "could not start Google sign-in (HTTP 500)" },
        { fake::Response::json({ { "verificationUrl", "x" }, { "userCode", 5 }, { "deviceCode", "d" } }),
            "no userCode in response" },
        { fake::Response::json({ { "verificationUrl", "x" }, { "userCode", "u" } }), "no deviceCode in response" },
        { fake::Response::json(Json::array()), "no verificationUrl in response" },
        { fake::Response::text("<html>"), "error decoding response body" },
    };
    for (const auto& [reply, error] : cases) {
        server.on(
            "POST", "/api/auth/device/start", [reply](const fake::Request&) { return reply; }, true);
        EXPECT_EQ(error_of("google_login_start"), error);
        ASSERT_TRUE(pending());
        EXPECT_EQ(pending()->user_code, "U0");
    }
    EXPECT_TRUE(desktop->calls().empty());
}

TEST_F(SignIn, CancelEmptiesTheSlot)
{
    platform::pending_device_sign_in().set(platform::DeviceSignIn { "U", "D" });
    EXPECT_EQ(call("google_login_cancel").value(), nullptr);
    EXPECT_EQ(call("google_login_cancel").value(), nullptr);
    EXPECT_EQ(error_of("google_login_poll"), "no sign-in in progress");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignIn, PastedTokenIsCheckedBeforeItIsStored)
{
    me_accepts("pasted");
    EXPECT_EQ(call("save_token", { { "token", "\t pasted\xC2\xA0\r\n" } }).value(), "a@b.c");
    EXPECT_EQ(load_api_token(), "pasted");
    EXPECT_EQ(server.requests_to("/api/me").at(0).header("authorization"), "Bearer pasted");

    // Refused: the stored token stays.
    EXPECT_EQ(error_of("save_token", { { "token", "other" } }), "token rejected (HTTP 401)");
    EXPECT_EQ(load_api_token(), "pasted");

    server.clear_requests();
    EXPECT_EQ(error_of("save_token", { { "token", " \n\xE3\x80\x80" } }), "token is empty");
    EXPECT_TRUE(server.requests().empty());

    const std::pair<Json, std::string> labels[] = {
        { { { "email", nullptr }, { "username", "someone" } }, "user" },
        { { { "username", "someone" } }, "someone" },
        { { { "email", "e" }, { "username", "u" } }, "e" },
        { { { "username", 7 } }, "user" },
        { Json::array(), "user" },
        { "text", "user" },
    };
    for (const auto& [me, label] : labels) {
        me_accepts("t2", me);
        EXPECT_EQ(call("save_token", { { "token", "t2" } }).value(), label) << me.dump();
    }

    server.on(
        "GET", "/api/me", [](const fake::Request&) { return fake::Response::text("", 204); }, true);
    EXPECT_EQ(error_of("save_token", { { "token", "t3" } }), "error decoding response body");
    EXPECT_EQ(load_api_token(), "t2");
}

TEST_F(SignIn, StateDeletesOnlyARefusedToken)
{
    const std::pair<int, bool> cases[]
        = { { 200, true }, { 404, true }, { 500, true }, { 401, false }, { 403, false } };
    for (const auto& [status, kept] : cases) {
        ASSERT_TRUE(store_api_token("tok"));
        server.on(
            "GET", "/api/me", [status](const fake::Request&) { return fake::Response::text("{}", status); }, true);
        auto r = call("get_state");
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, (Json { { "base_url", server.base_url() }, { "has_token", kept } })) << status;
        EXPECT_EQ(load_api_token().has_value(), kept) << status;
    }
}
