#include "fakeplatform/fake_platform.hpp"
#include "shell/api.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qv;
using namespace std::chrono_literals;

namespace {

class ApiHelpers : public ::testing::Test {
protected:
    void SetUp() override { test::use_platform(platform); }

    void answer(const std::string& path, int status, std::string body, std::string content_type = "application/json")
    {
        platform.on("*", path, [=](const fake::Request&) { return fake::Response::text(body, status, content_type); });
    }

    fake::FakePlatform platform;
    PlatformClient client;
};

std::string error_of(const Result<OrderedJson>& r) { return r ? "<ok " + r->dump() + ">" : r.error().message; }
std::string error_of(const Result<void>& r) { return r ? "<ok>" : r.error().message; }

HttpResponse response(long status, std::string body, std::string content_type = "application/json")
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    if (!content_type.empty())
        r.headers.emplace_back("Content-Type", content_type);
    return r;
}

} // namespace

TEST(ApiErrorText, FromTheBody)
{
    const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
    struct Case {
        HttpResponse res;
        const char* expected;
    };
    const Case cases[] = {
        { response(404, R"({"error":"project not found"})"), "HTTP 404: project not found" },
        { response(409, R"({"error":"cannot delete","blockers":["2 running sessions","an open release"]})"),
            "HTTP 409: cannot delete \u2014 2 running sessions; an open release" },
        { response(409, R"({"error":"cannot delete","blockers":[]})"), "HTTP 409: cannot delete" },
        { response(409, R"({"error":"cannot delete","blockers":[1,null,{"a":"b"},["c"]]})"),
            "HTTP 409: cannot delete" },
        { response(409, R"({"error":"cannot delete","blockers":[1,"a",false,"b"]})"),
            "HTTP 409: cannot delete \u2014 a; b" },
        { response(409, R"({"error":"cannot delete","blockers":"not a list"})"), "HTTP 409: cannot delete" },
        // Without an `error` string the whole body is the message, blockers still follow.
        { response(409, R"({"blockers":["x"]})"), "HTTP 409: {\"blockers\":[\"x\"]} \u2014 x" },
        { response(400, "{\"error\": 42}"), "HTTP 400: {\"error\": 42}" },
        { response(400, R"(["error","x"])"), "HTTP 400: [\"error\",\"x\"]" },
        { response(502, html, "text/html"), "HTTP 502: <html><body><h1>502 Bad Gateway</h1></body></html>\n" },
        { response(500, ""), "HTTP 500: " },
        { response(503, "{\"error\":\"down\"} trailing"), "HTTP 503: {\"error\":\"down\"} trailing" },
        { response(403, R"({"error":"forbidden","error":"twice"})"),
            "HTTP 403: {\"error\":\"forbidden\",\"error\":\"twice\"}" },
        // Character sets: the one the content type names, UTF-8 otherwise, bad bytes replaced.
        { response(500, "caf\xe9 \x80", "text/plain; charset=ISO-8859-1"), "HTTP 500: caf\u00e9 \u20ac" },
        { response(409, "{\"error\":\"d\xe9j\xe0 vu\"}", "application/json;charset=\"latin1\""),
            "HTTP 409: d\u00e9j\u00e0 vu" },
        { response(500, "caf\xc3\xa9", "text/plain"), "HTTP 500: caf\u00e9" },
        { response(500, "bad \xff byte", ""), "HTTP 500: bad \ufffd byte" },
        { response(500, "bad \xff byte", "text/plain; charset=klingon"), "HTTP 500: bad \ufffd byte" },
        { response(500, std::string("h\0i\0", 4), "text/plain; charset=utf-16le"), "HTTP 500: hi" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.res.body);
        EXPECT_EQ(api_error_text(c.res), c.expected);
    }

    HttpResponse unreadable = response(500, "partial {\"error\":", "application/json");
    unreadable.body_error = true;
    EXPECT_EQ(api_error_text(unreadable), "HTTP 500: ");
}

TEST(CheckStatus, SuccessPassesOtherwiseBareMessage)
{
    struct Case {
        HttpResponse res;
        const char* expected;
    };
    const Case cases[] = {
        { response(200, "not even json"), "<ok>" },
        { response(204, ""), "<ok>" },
        { response(299, ""), "<ok>" },
        { response(404, R"({"error":"project not found"})"), "project not found" },
        { response(409, R"({"error":"cannot delete","blockers":["a"]})"), "cannot delete" },
        { response(502, "<html>bad gateway</html>", "text/html"), "HTTP 502" },
        { response(500, ""), "HTTP 500" },
        { response(400, R"({"error":42})"), "HTTP 400" },
        { response(302, R"({"error":"moved"})"), "moved" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.res.status) + " " + c.res.body);
        EXPECT_EQ(error_of(check_status(c.res)), c.expected);
    }
}

TEST_F(ApiHelpers, FailedAnswersThroughEachHelper)
{
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        const char* via_get_and_post;
        const char* via_fetch;
    };
    const Case cases[] = {
        { 404, R"({"error":"project not found"})", "application/json", "HTTP 404: project not found",
            "project not found" },
        { 409, R"({"error":"cannot delete","blockers":["2 running sessions","an open release"]})", "application/json",
            "HTTP 409: cannot delete \u2014 2 running sessions; an open release", "cannot delete" },
        { 502, "<html>Bad Gateway</html>", "text/html", "HTTP 502: <html>Bad Gateway</html>", "HTTP 502" },
        { 500, "", "application/json", "HTTP 500: ", "HTTP 500" },
        { 401, R"({"error":7})", "application/json", "HTTP 401: {\"error\":7}", "HTTP 401" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        platform.clear_routes();
        answer("/api/thing", c.status, c.body, c.content_type);
        EXPECT_EQ(error_of(client.get_json("/api/thing")), c.via_get_and_post);
        EXPECT_EQ(error_of(client.post_json("/api/thing", { { "a", 1 } })), c.via_get_and_post);
        EXPECT_EQ(error_of(client.fetch_json("DELETE", "/api/thing", std::nullopt)), c.via_fetch);
    }
}

TEST_F(ApiHelpers, SuccessfulAnswersThroughEachHelper)
{
    struct Case {
        int status;
        std::string body;
        const char* via_get; // value dump or error text
        const char* via_post;
        const char* via_fetch;
    };
    const Case cases[] = {
        { 200, R"({"projects":[1,2]})", R"({"projects":[1,2]})", R"({"projects":[1,2]})", R"({"projects":[1,2]})" },
        { 204, "", "error decoding response body", R"({"ok":true})", "null" },
        { 200, "hello", "error decoding response body", R"({"ok":true})", "null" },
        { 200, R"({"a":1,"a":2})", "error decoding response body", R"({"ok":true})", "null" },
        { 201, "[]", "[]", "[]", "[]" },
    };
    auto show = [](const Result<OrderedJson>& r) { return r ? r->dump() : r.error().message; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        platform.clear_routes();
        answer("/api/thing", c.status, c.body);
        EXPECT_EQ(show(client.get_json("/api/thing")), c.via_get);
        EXPECT_EQ(show(client.post_json("/api/thing", Json::object())), c.via_post);
        EXPECT_EQ(show(client.fetch_json("GET", "/api/thing", std::nullopt)), c.via_fetch);
    }
}

TEST_F(ApiHelpers, RequestsCarryUrlCredentialAndJson)
{
    platform.on("*", "/api/*", [](const fake::Request& r) { return fake::Response::json({ { "echo", r.json() } }); });
    auto got = client.get_json("/api/projects?page=2&limit=5");
    ASSERT_TRUE(got) << got.error().message;
    auto posted = client.post_json("/api/velu/say", { { "text", "hi" } });
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(*posted, Json({ { "echo", { { "text", "hi" } } } }));
    auto put = client.fetch_json("PUT", "/api/projects/a%20b/settings", Json { { "model", "m" } });
    ASSERT_TRUE(put) << put.error().message;
    auto bare = client.fetch_json("POST", "/api/tasks", std::nullopt);
    ASSERT_TRUE(bare) << bare.error().message;

    auto seen = platform.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/projects?page=2&limit=5");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].header("content-type").value_or(""), "application/json");
    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[2].path, "/api/projects/a%20b/settings");
    EXPECT_EQ(seen[2].json(), Json({ { "model", "m" } }));
    EXPECT_EQ(seen[3].body, "");
    for (const auto& r : seen) {
        EXPECT_EQ(r.header("authorization").value_or(""), "Bearer test-token");
        EXPECT_FALSE(r.header("user-agent"));
    }
}

TEST_F(ApiHelpers, MembersKeepTheirOrderBothWays)
{
    // Replies reach the caller in the platform's member order, nested objects included; bodies
    // go out in the order they were built.
    const char* reply = R"({"zeta":1,"alpha":{"y":true,"b":null},"mid":[{"k2":1,"k1":2}]})";
    answer("/api/ordered", 200, reply);
    const auto show = [](const Result<OrderedJson>& r) { return r ? dump_json(*r) : r.error().message; };
    EXPECT_EQ(show(client.get_json("/api/ordered")), reply);
    EXPECT_EQ(show(client.post_json("/api/ordered", OrderedJson { { "b", 1 }, { "a", 2 } })), reply);
    EXPECT_EQ(show(client.fetch_json("PUT", "/api/ordered", OrderedJson { { "y", 1 }, { "x", 2 } })), reply);
    auto sent = client.send("GET", "/api/ordered");
    ASSERT_TRUE(sent);
    EXPECT_EQ(show(answer_json(*sent)), reply);

    auto seen = platform.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].body, R"({"b":1,"a":2})");
    EXPECT_EQ(seen[2].body, R"({"y":1,"x":2})");
}

TEST_F(ApiHelpers, WrongTokenIsALostSignIn)
{
    platform.reply("GET", "/api/me", { { "name", "x" } });
    test::store_token("stale");
    EXPECT_EQ(error_of(client.get_json("/api/me")), "HTTP 401: unauthorized");
    EXPECT_EQ(error_of(client.fetch_json("GET", "/api/me", std::nullopt)), "unauthorized");
}

TEST_F(ApiHelpers, NoTokenSendsNothing)
{
    platform.reply("*", "/api/*", {});
    test::clear_token();
    EXPECT_EQ(error_of(client.get_json("/api/me")), "not authenticated");
    EXPECT_EQ(error_of(client.post_json("/api/me", {})), "not authenticated");
    EXPECT_EQ(error_of(client.fetch_json("GET", "/api/me", std::nullopt)), "not authenticated");
    auto req = client.request("GET", "/api/me");
    ASSERT_FALSE(req);
    EXPECT_EQ(req.error().message, "not authenticated");
    EXPECT_TRUE(platform.requests().empty());
}

TEST_F(ApiHelpers, TimeLimitsAndUnreadableBodies)
{
    fake::Response hang;
    hang.hang = true;
    platform.on("*", "/api/hang", [hang](const fake::Request&) { return hang; });
    PlatformTiming timing;
    timing.get_json = timing.post_json = 200ms;
    client.set_timing(timing);
    const std::string sending = "the platform did not answer within 0.2 seconds (" + platform.base_url() + "/api/hang)";
    EXPECT_EQ(error_of(client.get_json("/api/hang")), sending);
    EXPECT_EQ(error_of(client.post_json("/api/hang", {})), sending);

    // Status and headers came, the body broke off. The answer's start has the usual limits: on a
    // busy machine it can take longer than the short ones above.
    client.set_timing(PlatformTiming {});
    for (int status : { 200, 500 }) {
        fake::Response cut = fake::Response::json({ { "error", "long message" } }, status);
        cut.cut_after = 5;
        platform.on("*", "/api/cut", [cut](const fake::Request&) { return cut; });
        SCOPED_TRACE(status);
        if (status == 200) {
            EXPECT_EQ(error_of(client.get_json("/api/cut")), "request or response body error");
            EXPECT_EQ(error_of(client.post_json("/api/cut", {})), "<ok {\"ok\":true}>");
            EXPECT_EQ(error_of(client.fetch_json("GET", "/api/cut", std::nullopt)), "<ok null>");
        } else {
            EXPECT_EQ(error_of(client.get_json("/api/cut")), "HTTP 500: ");
            EXPECT_EQ(error_of(client.fetch_json("GET", "/api/cut", std::nullopt)), "HTTP 500");
        }
    }
}

TEST(UrlEncode, Segments)
{
    const std::pair<const char*, const char*> single[] = {
        { "a b", "a%20b" },
        { "a/b", "a%2Fb" },
        { "~x", "%7Ex" },
        { "\u00e9", "%C3%A9" },
        { "release_2.0-b", "release_2.0-b" },
        { "", "" },
        { "100%?#&=+", "100%25%3F%23%26%3D%2B" },
        { "\U0001F600", "%F0%9F%98%80" },
    };
    for (const auto& [in, out] : single)
        EXPECT_EQ(url_encode(in), out) << in;

    using V = std::vector<std::string>;
    const std::pair<const char*, V> split[] = {
        { "docs/read me.txt", V { "docs", "read%20me.txt" } },
        { "a//b/", V { "a", "", "b", "" } },
        { "/lead", V { "", "lead" } },
        { "plain", V { "plain" } },
        { "", V { "" } },
    };
    for (const auto& [in, out] : split)
        EXPECT_EQ(url_encode_segments(in), out) << in;
}

TEST(DeviceName, EnvironmentOrder)
{
    struct Case {
        const char* computername; // nullptr: unset
        const char* hostname;
        const char* expected;
    };
    const Case cases[] = {
        { "WORKSTATION", "host", "WORKSTATION" },
        { nullptr, "host", "host" },
        { "", "host", "" }, // set but empty is taken as it is
        { "bad\xff", "host", "host" }, // not valid text
        { "bad\xff", nullptr, "desktop" },
        { nullptr, nullptr, "desktop" },
    };
    for (const auto& c : cases) {
        c.computername ? setenv("COMPUTERNAME", c.computername, 1) : unsetenv("COMPUTERNAME");
        c.hostname ? setenv("HOSTNAME", c.hostname, 1) : unsetenv("HOSTNAME");
        EXPECT_EQ(device_name(), c.expected);
    }
    unsetenv("COMPUTERNAME");
    unsetenv("HOSTNAME");
}

TEST(UnixNow, WholeSecondsOfTheSystemClock)
{
    auto before = static_cast<std::uint64_t>(std::time(nullptr));
    auto now = unix_now_secs();
    auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}
