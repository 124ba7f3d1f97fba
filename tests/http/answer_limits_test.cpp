// What bounds every request of the client: its time (a whole-exchange limit, or silence and a
// slowest pace for streams), the size of an answer read whole, and the bodies of redirects.
#include "fakeplatform/fake_platform.hpp"
#include "shell/http.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// A request that ends by itself: one still waiting after a generous while fails the test, and
// the server stops so the request ends.
Result<HttpResponse> send_ending(fake::FakePlatform& platform, const HttpRequest& r)
{
    auto pending = std::async(std::launch::async, [&] { return http_send(r); });
    if (pending.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << r.method << " " << r.url << " did not end by itself";
        platform.stop();
    }
    return pending.get();
}

// A body source of n bytes.
BodySource bytes_source(std::uint64_t n)
{
    BodySource s;
    s.size = n;
    s.read = [](std::uint64_t, char* buffer, std::size_t max) -> std::optional<std::size_t> {
        std::fill(buffer, buffer + max, 'u');
        return max;
    };
    return s;
}

enum class Shape { Whole, Streamed, Upload, Form, Head };

// A request of the given shape to the path; uploads send 100 kB first.
HttpRequest shaped(const fake::FakePlatform& platform, Shape shape, const std::string& method, const std::string& path,
    std::uint64_t* streamed)
{
    HttpRequest r;
    r.method = method;
    r.url = platform.base_url() + path;
    switch (shape) {
    case Shape::Whole:
        break;
    case Shape::Streamed:
        r.on_data = [streamed](std::string_view chunk) {
            *streamed += chunk.size();
            return true;
        };
        break;
    case Shape::Upload:
        r.body_source = bytes_source(100'000);
        break;
    case Shape::Form:
        r.multipart.push_back({ "file", "a.bin", bytes_source(100'000) });
        break;
    case Shape::Head:
        r.method = "HEAD";
        break;
    }
    return r;
}

} // namespace

TEST(AnswerLimits, ADrippingAnswerEndsAtTheLimitWhateverTheRequest)
{
    fake::FakePlatform platform;
    // A byte every 50 ms: never silent for long, never done.
    platform.on(
        "*", "/drip", [](const fake::Request&) { return fake::Response::endless("x", 50ms); }, true);
    // A steady stream well above the slowest pace: 50 kB a second for three seconds.
    platform.on(
        "GET", "/steady",
        [](const fake::Request&) {
            auto r = fake::Response::text(std::string(5'000, 's'));
            r.chunked = true;
            r.chunk_size = 5'000;
            r.chunk_delay = 100ms;
            r.repeat = 30;
            return r;
        },
        true);
    struct Case {
        const char* what;
        Shape shape;
        const char* method;
        const char* path;
        std::optional<std::chrono::milliseconds> whole;
        std::optional<std::chrono::milliseconds> silence;
        bool accept_body_error;
        bool succeeds; // the answer comes back: timed out (a drip) or whole (the steady stream)
        const char* limit = ""; // which limit ended it, in the text
    };
    const char* unfinished = "did not send its whole answer within 1.5 seconds";
    const char* slow = "sent less than 1 KiB a second for 1.5 seconds";
    // Limits long enough for the answer's head to come in time on a busy machine.
    const Case cases[] = {
        { "a record, whole limit", Shape::Whole, "GET", "/drip", 1500ms, std::nullopt, false, false, unfinished },
        { "a record whose status decides", Shape::Whole, "PUT", "/drip", 1500ms, std::nullopt, true, true, unfinished },
        { "a record with a silence limit only", Shape::Whole, "GET", "/drip", std::nullopt, 1500ms, false, false,
            slow },
        { "a download", Shape::Streamed, "GET", "/drip", std::nullopt, 1500ms, false, false, slow },
        { "a download with hours allowed", Shape::Streamed, "GET", "/drip", 3600s, 1500ms, false, false, slow },
        { "an upload's answer", Shape::Upload, "POST", "/drip", std::nullopt, 1500ms, false, false, slow },
        { "a form upload's answer", Shape::Form, "POST", "/drip", std::nullopt, 1500ms, false, false, slow },
        { "a steady download", Shape::Streamed, "GET", "/steady", std::nullopt, 2000ms, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t streamed = 0;
        HttpRequest r = shaped(platform, c.shape, c.method, c.path, &streamed);
        r.timeout = c.whole;
        r.stall_timeout = c.silence;
        r.accept_body_error = c.accept_body_error;
        auto res = send_ending(platform, r);
        const std::string text = std::string("the server ") + c.limit + " (" + r.url + ")";
        if (!c.succeeds) {
            ASSERT_FALSE(res);
            EXPECT_EQ(res.error().message, text);
            EXPECT_TRUE(res.error().is(ErrorCode::TimedOut));
            continue;
        }
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 200);
        if (std::string_view(c.path) == "/steady") {
            EXPECT_EQ(streamed, 150'000u);
            EXPECT_FALSE(res->body_error);
        } else {
            // The status came; the body did not come whole in time, and says so.
            EXPECT_TRUE(res->body_error);
            EXPECT_TRUE(res->timed_out);
            EXPECT_EQ(res->error_text, text);
            EXPECT_EQ(body_failure(*res).message, text);
        }
    }
}

TEST(AnswerLimits, AnAnswerReadWholeIsCapped)
{
    fake::FakePlatform platform;
    const std::string mib(1 << 20, 'm');
    auto sized = [&](std::size_t mibs) {
        auto r = fake::Response::text(mib, 200, "application/json");
        r.repeat = mibs;
        return r;
    };
    platform.on(
        "*", "/nine", [&](const fake::Request&) { return sized(9); }, true);
    platform.on(
        "GET", "/eight", [&](const fake::Request&) { return sized(8); }, true);
    platform.on(
        "GET", "/endless",
        [&](const fake::Request&) { return fake::Response::endless(std::string(64 * 1024, 'e'), 0ms); }, true);
    platform.on(
        "GET", "/failed",
        [&](const fake::Request&) { return fake::Response::endless(std::string(64 * 1024, 'f'), 0ms, 500); }, true);
    struct Case {
        const char* what;
        Shape shape;
        const char* method;
        const char* path;
        std::optional<std::uint64_t> own_cap;
        bool too_large; // fails with the too-large text
        std::uint64_t kept; // otherwise: body bytes kept or streamed
    };
    const Case cases[] = {
        { "a record that announces 9 MiB", Shape::Whole, "GET", "/nine", std::nullopt, true, 0 },
        { "a record without end", Shape::Whole, "GET", "/endless", std::nullopt, true, 0 },
        { "a change answered with 9 MiB", Shape::Whole, "PUT", "/nine", std::nullopt, true, 0 },
        { "an upload answered with 9 MiB", Shape::Upload, "POST", "/nine", std::nullopt, true, 0 },
        { "a form upload answered with 9 MiB", Shape::Form, "POST", "/nine", std::nullopt, true, 0 },
        { "a record of exactly 8 MiB", Shape::Whole, "GET", "/eight", std::nullopt, false, 8u << 20 },
        { "a caller that allows more", Shape::Whole, "GET", "/nine", 10u << 20, false, 9u << 20 },
        { "a download", Shape::Streamed, "GET", "/nine", std::nullopt, false, 9u << 20 },
        { "a head", Shape::Head, "GET", "/nine", std::nullopt, false, 0 },
        { "a failed answer without end", Shape::Whole, "GET", "/failed", std::nullopt, false, kMaxErrorBody },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t streamed = 0;
        HttpRequest r = shaped(platform, c.shape, c.method, c.path, &streamed);
        r.max_body = c.own_cap;
        auto res = send_ending(platform, r);
        if (c.too_large) {
            ASSERT_FALSE(res);
            EXPECT_EQ(res.error().message, "response body larger than 8 MiB for url (" + r.url + ")");
            EXPECT_TRUE(res.error().is(ErrorCode::TooLong));
            continue;
        }
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_FALSE(res->body_too_large);
        EXPECT_EQ(c.shape == Shape::Streamed ? streamed : res->body.size(), c.kept);
        EXPECT_EQ(res->body_cut, std::string_view(c.path) == "/failed");
    }
}

TEST(AnswerLimits, AFollowedRedirectIsLeftAtItsHead)
{
    fake::FakePlatform platform;
    // Each redirect goes on sending its own body for ever.
    for (int status : { 302, 303, 307 }) {
        platform.on(
            "*", "/r" + std::to_string(status),
            [status](const fake::Request&) {
                auto r = fake::Response::endless(std::string(64 * 1024, 'r'), 0ms, status);
                r.headers.emplace_back("Location", "/final");
                return r;
            },
            true);
    }
    platform.on(
        "*", "/final", [](const fake::Request& r) { return fake::Response::text(r.method + " final"); }, true);
    struct Case {
        const char* what;
        Shape shape;
        const char* method;
        const char* path;
        const char* answer;
    };
    const Case cases[] = {
        { "a record", Shape::Whole, "GET", "/r302", "GET final" },
        { "a change", Shape::Whole, "POST", "/r302", "GET final" },
        { "a download", Shape::Streamed, "GET", "/r302", "GET final" },
        { "an upload sent again", Shape::Upload, "PUT", "/r307", "PUT final" },
        { "a form upload that turns into a read", Shape::Form, "POST", "/r303", "GET final" },
        { "a head", Shape::Head, "HEAD", "/r302", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t streamed = 0;
        HttpRequest r = shaped(platform, c.shape, c.method, c.path, &streamed);
        if (std::string_view(c.method) == "POST" && c.shape == Shape::Whole)
            r.body = "data";
        auto res = send_ending(platform, r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 200);
        if (c.shape == Shape::Streamed)
            EXPECT_EQ(streamed, std::string_view(c.answer).size());
        else
            EXPECT_EQ(res->body, c.answer);
    }

    // A redirect the caller does not follow is an answer: only the first bytes of its body, as
    // of any answer without success, are kept.
    HttpRequest stay = shaped(platform, Shape::Whole, "GET", "/r302", nullptr);
    stay.follow_redirects = false;
    auto res = send_ending(platform, stay);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->header("location").value_or(""), "/final");
    EXPECT_EQ(res->body.size(), kMaxErrorBody);
    EXPECT_TRUE(res->body_cut);
}
