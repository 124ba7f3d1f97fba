// The signed-in account the back end keeps apart: which person an /api/me answer names, and
// every door through which the stored token changes (sign-in, sign-out, a refused token,
// another platform address) changing the account with it.
#include "fixture.hpp"

#include "shell/signed_account.hpp"

#include <mutex>
#include <vector>

using namespace qv;
using qv::test::PlatformFixture;

namespace {

class Account : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        register_shell_commands(app.commands);
        (void)forget_account();
        listener = on_account_change([this](const std::optional<std::string>& now) {
            std::lock_guard g(mutex);
            heard.push_back(now);
        });
    }
    void TearDown() override
    {
        remove_account_listener(listener);
        (void)forget_account();
        PlatformFixture::TearDown();
    }

    // /api/me answers `me` to `token` and refuses every other token.
    void person(const std::string& token, const Json& me)
    {
        server.on(
            "GET", "/api/me",
            [token, me](const fake::Request& r) {
                if (r.header("authorization").value_or("") != "Bearer " + token)
                    return fake::Response::json({ { "error", "unauthorized" } }, 401);
                return fake::Response::json(me);
            },
            true);
    }
    std::string id_of(const Json& me) { return account_short_id(account_key(server.base_url(), me)); }
    std::vector<std::optional<std::string>> told()
    {
        std::lock_guard g(mutex);
        return std::exchange(heard, {});
    }

    std::size_t listener = 0;
    std::mutex mutex;
    std::vector<std::optional<std::string>> heard;
};

TEST(AccountKey, NamesThePersonByStableIdThenEmailThenUserName)
{
    const std::pair<Json, std::string> cases[] = {
        { { { "id", "u-7" }, { "email", "A@Example.org" } }, "https://p.test #u-7" },
        { { { "id", 42 }, { "username", "bob" } }, "https://p.test #42" },
        // An id keeps its case: the platform's ids may tell two apart by it.
        { { { "id", " Ab-1 " } }, "https://p.test #Ab-1" },
        { { { "id", "" }, { "email", " A@Example.org " } }, "https://p.test a@example.org" },
        { { { "id", nullptr }, { "email", nullptr }, { "username", "Bob" } }, "https://p.test bob" },
        { { { "email", "  " }, { "username", "bob" } }, "https://p.test bob" },
        { { { "id", true }, { "email", 5 } }, "https://p.test user" },
        { Json::array({ "a@b.c" }), "https://p.test user" },
        { Json::object(), "https://p.test user" },
    };
    for (const auto& [me, key] : cases)
        EXPECT_EQ(account_key("https://p.test//", me), key) << me.dump();
    // Two people with neither e-mail nor name are two accounts once the platform gives ids.
    EXPECT_NE(account_short_id(account_key("https://p.test", { { "id", "1" } })),
        account_short_id(account_key("https://p.test", { { "id", "2" } })));
    // The same person on another platform is another account.
    EXPECT_NE(account_short_id(account_key("https://p.test", { { "id", "1" } })),
        account_short_id(account_key("https://q.test", { { "id", "1" } })));
    std::string id = account_short_id("x");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(Account, EveryDoorOfTheTokenChangesTheAccountWithIt)
{
    const Json a = { { "id", "person-a" }, { "email", "a@x.test" } };
    const Json b = { { "id", "person-b" }, { "email", "b@x.test" } };

    // A signs in by pasting a token; B by the device sign-in; a refused token changes nothing.
    person("tok-a", a);
    ASSERT_TRUE(call("save_token", { { "token", " tok-a " } }));
    EXPECT_EQ(current_account(), id_of(a));
    EXPECT_EQ(error_of("save_token", { { "token", "tok-b" } }), "token rejected (HTTP 401)");
    EXPECT_EQ(current_account(), id_of(a));

    person("tok-b", b);
    platform::pending_device_sign_in().set(platform::DeviceSignIn { "U", "D" });
    server.on(
        "POST", "/api/auth/device/poll",
        [](const fake::Request&) { return fake::Response::json({ { "status", "approved" }, { "token", "tok-b" } }); },
        true);
    ASSERT_TRUE(call("google_login_poll"));
    EXPECT_EQ(current_account(), id_of(b));

    // Signing out forgets it; A again is the same account as before.
    ASSERT_TRUE(call("clear_token"));
    EXPECT_EQ(current_account(), std::nullopt);
    person("tok-a", a);
    ASSERT_TRUE(call("save_token", { { "token", "tok-a" } }));
    EXPECT_EQ(current_account(), id_of(a));

    // The platform refusing the stored token signs the account out; an answer that is no
    // refusal keeps it.
    server.on("GET", "/api/me", [](const fake::Request&) { return fake::Response::text("{}", 500); }, true);
    EXPECT_EQ(call("get_state").value().at("has_token"), true);
    EXPECT_EQ(current_account(), id_of(a));
    server.on("GET", "/api/me", [](const fake::Request&) { return fake::Response::text("{}", 401); }, true);
    EXPECT_EQ(call("get_state").value().at("has_token"), false);
    EXPECT_EQ(current_account(), std::nullopt);

    // Another platform address: the account recorded was a person of the old one.
    person("tok-a", a);
    ASSERT_TRUE(call("save_token", { { "token", "tok-a" } }));
    ASSERT_TRUE(call("set_base_url", { { "url", server.base_url() + "/" } }));
    EXPECT_EQ(current_account(), id_of(a));
    ASSERT_TRUE(call("set_base_url", { { "url", "http://127.0.0.1:9" } }));
    EXPECT_EQ(current_account(), std::nullopt);

    // Listeners heard each change once, in order; a sign-in as the same account is no change.
    EXPECT_EQ(told(),
        (std::vector<std::optional<std::string>> {
            id_of(a), id_of(b), std::nullopt, id_of(a), std::nullopt, id_of(a), std::nullopt }));
}

TEST_F(Account, ATokenFromBeforeAccountsLearnsItsAccount)
{
    const Json a = { { "email", "a@x.test" } };
    person("tok-a", a);
    ASSERT_TRUE(store_api_token("tok-a"));

    // The sign-in check at start-up learns it from the answer it reads anyway, and puts right a
    // record that names another person than the stored token's.
    EXPECT_EQ(call("get_state").value().at("has_token"), true);
    EXPECT_EQ(current_account(), id_of(a));
    ASSERT_TRUE(record_account(server.base_url(), { { "email", "someone-else@x.test" } }));
    EXPECT_EQ(call("get_state").value().at("has_token"), true);
    EXPECT_EQ(current_account(), id_of(a));

    // Whoever needs it first asks the platform once; the account then stays recorded.
    (void)forget_account();
    server.clear_requests();
    auto learnt = signed_in_account(std::chrono::seconds(10));
    ASSERT_TRUE(learnt) << learnt.error().message;
    EXPECT_EQ(learnt->id, id_of(a));
    EXPECT_EQ(learnt->who.token, "tok-a");
    ASSERT_TRUE(signed_in_account(std::chrono::seconds(10)));
    EXPECT_EQ(server.requests_to("/api/me").size(), 1u);
    EXPECT_EQ(current_account(), id_of(a));

    // Without a token there is nobody to learn.
    ASSERT_TRUE(call("clear_token"));
    EXPECT_EQ(signed_in_account(std::chrono::seconds(10)).error().message, "not authenticated");

    // A stored token the platform refuses names nobody either.
    ASSERT_TRUE(store_api_token("tok-old"));
    EXPECT_FALSE(signed_in_account(std::chrono::seconds(10)));
    EXPECT_EQ(current_account(), std::nullopt);
}

} // namespace
