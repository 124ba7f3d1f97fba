#include "local/canvas_requests.hpp"
#include "local/reports.hpp"
#include "local_fixture.hpp"

#include <atomic>

using namespace qv;
using namespace qv::testing;
using std::chrono::milliseconds;

namespace {
class Reports : public LocalTest { };
}

TEST_F(Reports, DoneReportsRetryOnlyWhatMayStillSucceed)
{
    std::atomic<int> n { 0 };
    platform.on("POST", "/api/velu/local/done",
        [&](const fake::Request&) { return fake::Response::json(Json::object(), ++n < 5 ? 503 : 200); });
    local::post_local_done(platform.base_url(), platform.token(), "c-test", "s", "all good", timing());
    EXPECT_EQ(n.load(), 5);
    auto reqs = platform.requests_to("/api/velu/local/done");
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].body, R"({"clientId":"c-test","outcome":"all good","sid":"s"})");

    platform.clear_requests();
    platform.reply("POST", "/api/velu/local/done", Json::object(), 404);
    local::post_local_done(platform.base_url(), platform.token(), "c-test", "s", "x", timing());
    EXPECT_EQ(platform.requests_to("/api/velu/local/done").size(), 1u);

    // The status ends it, whatever happens to the body after it: the report is never sent twice.
    for (int status : { 200, 422 }) {
        platform.clear_requests();
        platform.on("POST", "/api/velu/local/done", [status](const fake::Request&) {
            auto r = fake::Response::text(std::string(1000, 'x'), status);
            r.cut_after = 10;
            return r;
        });
        local::post_local_done(platform.base_url(), platform.token(), "c-test", "s", "x", timing());
        EXPECT_EQ(platform.requests_to("/api/velu/local/done").size(), 1u) << status;
    }

    // While signed out nothing is reported at all.
    platform.clear_requests();
    test::clear_token();
    local::report_session_done(app, "s", "x");
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(platform.requests().empty());
}

TEST_F(Reports, HookAnswersGoBackToTheHost)
{
    HostPipe host(app);
    struct Case {
        Json payload;
        int status;
        Json reply;
        Json sent;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        { nullptr, 200, { { "text", "noted" } }, { { "clientId", "c-test" }, { "sid", "s1" } }, true, "noted" },
        { { { "sid", "spoofed" }, { "clientId", "x" }, { "n", 1 } }, 403, { { "error", "no" } },
            { { "clientId", "c-test" }, { "n", 1 }, { "sid", "s1" } }, false, "no" },
        { Json::object(), 200, { { "ok", false } }, { { "clientId", "c-test" }, { "sid", "s1" } }, true, "" },
    };
    std::size_t k = 0;
    for (const auto& c : cases) {
        platform.clear_requests();
        platform.reply("POST", "/api/velu/local/hook", c.reply, c.status);
        local::post_local_hook(
            platform.base_url(), platform.token(), "c-test", "s1", c.payload, 7 + k, *app.local.host, timing());
        auto reqs = platform.requests_to("/api/velu/local/hook");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].json(), c.sent);
        auto lines = host.lines(k + 1);
        ASSERT_EQ(lines.size(), k + 1);
        EXPECT_EQ(lines[k], (Json { { "id", 7 + k }, { "ok", c.ok }, { "op", "hook-result" }, { "text", c.text } }));
        ++k;
    }
    // Any answer stops the tries; a body that breaks off reads as null.
    for (int status : { 200, 500 }) {
        platform.clear_requests();
        platform.on("POST", "/api/velu/local/hook", [status](const fake::Request&) {
            auto r = fake::Response::text(R"({"text":"never read completely"})", status, "application/json");
            r.cut_after = 5;
            return r;
        });
        local::post_local_hook(
            platform.base_url(), platform.token(), "c-test", "s1", nullptr, 7 + k, *app.local.host, timing());
        EXPECT_EQ(platform.requests_to("/api/velu/local/hook").size(), 1u) << status;
        auto lines = host.lines(k + 1);
        ASSERT_EQ(lines.size(), k + 1);
        EXPECT_EQ(
            lines[k], (Json { { "id", 7 + k }, { "ok", status == 200 }, { "op", "hook-result" }, { "text", "" } }));
        ++k;
    }
    // Signed out: answered at once, nothing sent.
    platform.clear_requests();
    local::post_local_hook(platform.base_url(), std::nullopt, "c-test", "s1", nullptr, 9, *app.local.host, timing());
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_EQ(host.lines(k + 1).back()["text"], "this launcher is signed out — nothing was recorded");
    // Unreachable: three tries, then the last error.
    local::post_local_hook(
        "http://127.0.0.1:1", platform.token(), "c-test", "s1", nullptr, 10, *app.local.host, timing());
    auto text = host.lines(k + 2).back()["text"].get<std::string>();
    EXPECT_TRUE(text.starts_with("could not reach the canvas after 3 tries: error sending request for url (")) << text;
}

TEST_F(Reports, CreateProjectAndBrowserRequestsAnswerThePlatform)
{
    platform.reply("POST", "/api/projects", Json { { "slug", "ignored" } });
    platform.reply("POST", "/api/clients/result", Json::object());
    local::create_project_request(app, "req-1", " Hello World ");
    auto created = platform.requests_to("/api/projects");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].body, R"({"name":"Hello World","slug":"hello-world"})");
    auto results = platform.requests_to("/api/clients/result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].body,
        R"({"clientId":"c-test","detail":"created hello-world","ok":true,"requestId":"req-1","slug":"hello-world"})");

    struct Case {
        const char* slug;
        int status;
        Json reply;
        const char* error;
    };
    const Case cases[] = {
        { "", 200, Json::object(), "no name was given for the project" },
        { "!!!", 200, Json::object(), "\"!!!\" has no letters or digits to make a slug from" },
        { "Taken", 409, Json::object(), "HTTP 409" },
        { "Taken", 400, { { "error", "that slug is taken" } }, "that slug is taken" },
    };
    for (const auto& c : cases) {
        platform.clear_requests();
        platform.reply("POST", "/api/projects", c.reply, c.status);
        local::create_project_request(app, "req-2", c.slug);
        auto r = platform.requests_to("/api/clients/result");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].json(),
            (Json { { "clientId", "c-test" }, { "error", c.error }, { "ok", false }, { "requestId", "req-2" } }));
    }

    platform.clear_requests();
    local::browser_request(app, "req-3", "click", "t1", "", "left", 1, 2);
    auto r = platform.requests_to("/api/clients/result");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].json()["ok"], false);
    // No such tile here: the bridge's own text reaches the canvas.
    EXPECT_EQ(r[0].json()["error"], "no browser tile called \"t1\" is open");

    // Signed out: the work's answer is dropped.
    platform.clear_requests();
    test::clear_token();
    local::create_project_request(app, "req-4", "x");
    EXPECT_TRUE(platform.requests().empty());
}
