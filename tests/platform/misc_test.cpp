// Alerts feed, portal sign-on and preview window, desktop conveniences.
#include "fixture.hpp"

#include "platform/alerts.hpp"
#include "shell/signed_account.hpp"
#include "support/platform_env.hpp"

using namespace qv;
using qv::test::PlatformFixture;

class Alerts : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        platform::alerts_feed_scheme() = "http";
    }
    void TearDown() override
    {
        platform::alerts_feed_scheme() = "https";
        std::error_code ec;
        fs::remove(test::data_folder() / platform::kAlertsFeedFile, ec);
        PlatformFixture::TearDown();
    }
    void configure(const std::string& host, const std::string& token = kFeedToken)
    {
        ASSERT_TRUE(write_file_atomic(
            test::data_folder() / platform::kAlertsFeedFile, Json { { "host", host }, { "token", token } }.dump()));
    }
    std::string host() { return "127.0.0.1:" + std::to_string(server.port()); }

    static constexpr const char* kFeedToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
};

TEST_F(Alerts, ReadsTheFeedWithItsOwnAccessToken)
{
    EXPECT_EQ(error_of("maroq_alerts", { { "after", 0 } }),
        "the alerts feed is not set up: its host and access token go in alerts-feed.json in the data folder");

    configure(host());
    server.on(
        "GET", "/api/alerts-feed",
        [](const fake::Request&) {
            return fake::Response::json({ { "events", Json::array() } });
        },
        true);
    // Works signed out and whatever the base URL says.
    ASSERT_TRUE(delete_api_token());
    use_base_url("http://127.0.0.1:1");
    EXPECT_EQ(call("maroq_alerts", { { "after", -5 } }).value(), (Json { { "events", Json::array() } }));
    EXPECT_TRUE(call("maroq_alerts", { { "after", 0 } }));
    auto seen = server.requests_to("/api/alerts-feed");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].query, std::string("token=") + kFeedToken + "&after=-5");
    EXPECT_EQ(seen[1].query, std::string("token=") + kFeedToken + "&after=0");
    EXPECT_FALSE(seen[0].header("authorization"));

    server.on(
        "GET", "/api/alerts-feed",
        [](const fake::Request&) {
            return fake::Response::json({ { "error", "x" } }, 500);
        },
        true);
    EXPECT_EQ(error_of("maroq_alerts", { { "after", 1 } }), "HTTP 500");
    server.on(
        "GET", "/api/alerts-feed", [](const fake::Request&) { return fake::Response::text("", 200); }, true);
    EXPECT_EQ(error_of("maroq_alerts", { { "after", 1 } }), "error decoding response body");

    // The message names the feed's address, never its token.
    configure("127.0.0.1:1");
    EXPECT_EQ(error_of("maroq_alerts", { { "after", 1 } }),
        "error sending request for url (http://127.0.0.1:1/api/alerts-feed)");

    // A feed that does not answer in time: the text says so and names the address without the
    // query that carries the token.
    PlatformTiming short_records;
    short_records.records = std::chrono::milliseconds(300);
    app.platform.set_timing(short_records);
    configure(host());
    server.on(
        "GET", "/api/alerts-feed",
        [](const fake::Request&) {
            fake::Response r;
            r.hang = true;
            return r;
        },
        true);
    EXPECT_EQ(error_of("maroq_alerts", { { "after", 1 } }),
        "the server did not answer within 0.3 seconds (http://" + host() + "/api/alerts-feed)");
    app.platform.set_timing(PlatformTiming {});

    configure("evil.example/x?");
    EXPECT_EQ(
        error_of("maroq_alerts", { { "after", 1 } }), "the alerts feed's host in alerts-feed.json is not a host name");
    EXPECT_EQ(server.requests_to("/api/alerts-feed").size(), 5u);
}

TEST_F(PlatformFixture, PreviewWindowOpensSignedInAndIsRaisedLater)
{
    server.reply("POST", "/api/sso-code", { { "code", "c0de" } });
    EXPECT_EQ(call("open_test_window", { { "project", "my app" } }).value(), nullptr);
    auto calls = desktop->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["call"], "open_window");
    EXPECT_EQ(calls[0]["label"], "test-my-app");
    EXPECT_EQ(calls[0]["url"], server.base_url() + "/sso?code=c0de&next=%2Fpreview%2Fmy%20app%2F");
    EXPECT_EQ(calls[0]["remote"], true); // the remote page gets no command access
    EXPECT_EQ(calls[0]["title"], "my app \xE2\x80\x94 dev preview");
    EXPECT_EQ(calls[0]["width"], 1280);
    EXPECT_EQ(calls[0]["height"], 860);

    // Same label: raised, no new sign-on code.
    desktop->clear_calls();
    EXPECT_EQ(call("open_test_window", { { "project", "my.app" } }).value(), nullptr);
    EXPECT_EQ(desktop->calls(),
        (Json { { { "call", "show_window" }, { "label", "test-my-app" }, { "visible", true } },
            { { "call", "focus_window" }, { "label", "test-my-app" } } }));
    EXPECT_EQ(server.requests_to("/api/sso-code").size(), 1u);

    server.reply("POST", "/api/sso-code", { { "code", 5 } });
    EXPECT_EQ(error_of("open_test_window", { { "project", "other" } }), "no code in response");
    EXPECT_EQ(error_of("portal_sso_url"), "no code in response");
    server.reply("POST", "/api/sso-code", Json::object());
    EXPECT_EQ(error_of("portal_sso_url"), "no code in response");
    server.reply("POST", "/api/sso-code", { { "code", "a b" } });
    EXPECT_EQ(error_of("open_test_window", { { "project", "third" } }).rfind("bad preview url: ", 0), 0u);
}

// A preview window signs in whoever its code was bought for: it carries that account (the window
// layer opens it only while that account is signed in), and a change of account while the code
// was bought opens nothing.
TEST_F(PlatformFixture, PreviewWindowOpensOnlyForTheAccountItsCodeWasBoughtFor)
{
    struct Forget {
        ~Forget() { (void)forget_account(); }
    } forget;
    const OrderedJson anna { { "id", "anna-1" } };
    ASSERT_TRUE(record_account(server.base_url(), anna));
    server.reply("POST", "/api/sso-code", { { "code", "c0de" } });
    ASSERT_EQ(call("open_test_window", { { "project", "one" } }).value(), nullptr);
    ASSERT_EQ(desktop->calls().size(), 1u);
    EXPECT_EQ(desktop->calls()[0]["account"], account_short_id(account_key(server.base_url(), anna)));

    desktop->clear_calls();
    server.on("POST", "/api/sso-code", [this](const fake::Request&) {
        (void)record_account(server.base_url(), { { "id", "ben-2" } });
        return fake::Response::json({ { "code", "c0de" } });
    });
    EXPECT_EQ(error_of("open_test_window", { { "project", "two" } }), "not authenticated");
    server.on("POST", "/api/sso-code", [](const fake::Request&) {
        (void)forget_account();
        return fake::Response::json({ { "code", "c0de" } });
    });
    EXPECT_EQ(error_of("open_test_window", { { "project", "three" } }), "not authenticated");
    EXPECT_TRUE(desktop->calls().empty());
}

TEST_F(PlatformFixture, DesktopConveniences)
{
    const std::pair<std::string, std::string> clips[] = {
        { std::string("abc\0def", 7), "abc" },
        { std::string("\0", 1), "" },
        { "", "" },
        { "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\r\n", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\r\n" },
    };
    for (const auto& [held, read] : clips) {
        ASSERT_TRUE(desktop->clipboard_write_text(held));
        EXPECT_EQ(call("clipboard_read_text").value(), read);
    }
    ASSERT_TRUE(desktop->clipboard_write_text("\xFF"));
    EXPECT_EQ(error_of("clipboard_read_text"),
        "The image or the text that was about the be transferred to/from the "
        "clipboard could not be converted to the appropriate format.");

    desktop->clear_calls();
    EXPECT_EQ(call("notify", { { "title", "" }, { "body", "done" } }).value(), nullptr);
    EXPECT_EQ(desktop->calls().at(0), (Json { { "call", "notify" }, { "title", "" }, { "body", "done" } }));
    EXPECT_EQ(error_of("open_app_settings"), "app settings are an Android screen");
    EXPECT_TRUE(server.requests().empty());
}
