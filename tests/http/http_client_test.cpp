#include "fakeplatform/fake_platform.hpp"
#include "shell/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

namespace {

HttpRequest get(const fake::FakePlatform& platform, const std::string& path)
{
    HttpRequest r;
    r.url = platform.base_url() + path;
    return r;
}

// A loopback port nobody listens on.
unsigned short closed_port()
{
    fake::FakePlatform gone;
    auto port = gone.port();
    gone.stop();
    return port;
}

bool libcurl_mapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl") != std::string::npos)
            return true;
    return false;
}

// 0 when libcurl was not loaded before and both threads' first requests were answered.
int first_requests_at_once(const fake::FakePlatform& platform)
{
    if (libcurl_mapped())
        return 2;
    Result<HttpResponse> a = fail("not sent"), b = fail("not sent");
    std::jthread one([&] { a = http_send(get(platform, "/one")); });
    std::jthread two([&] { b = http_send(get(platform, "/two")); });
    one.join();
    two.join();
    if (!a || a->body != "one" || !b || b->body != "two")
        return 3;
    return libcurl_mapped() ? 0 : 4;
}

} // namespace

// libcurl is loaded with the first request, not with the program, and two threads whose first
// requests go out at once are both answered. Run in a fresh copy of this program, so that no
// earlier test has sent a request yet.
TEST(HttpClient, LibcurlLoadsOnTheFirstRequestFromTwoThreadsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fake::FakePlatform platform;
    platform.on(
        "GET", "/one", [](const fake::Request&) { return fake::Response::text("one"); }, true);
    platform.on(
        "GET", "/two", [](const fake::Request&) { return fake::Response::text("two"); }, true);
    EXPECT_EXIT(std::_Exit(first_requests_at_once(platform)), ::testing::ExitedWithCode(0), "");
}

TEST(HttpClient, MethodsBodiesAndHeaders)
{
    fake::FakePlatform platform;
    platform.on(
        "*", "/echo", [](const fake::Request&) { return fake::Response::text("done"); }, true);
    struct Case {
        const char* method;
        std::optional<std::string> body;
        std::string expected_body;
        const char* expected_length; // Content-Length the server saw, "" when none
    };
    const std::string big(5'000'000, 'u');
    const Case cases[] = {
        { "GET", std::nullopt, "", "" },
        { "PUT", big, big, "5000000" },
        { "GET", std::string("q"), "q", "1" },
        { "POST", std::string(R"({"a":1})"), R"({"a":1})", "7" },
        { "POST", std::nullopt, "", "0" },
        { "PUT", std::string("raw bytes"), "raw bytes", "9" },
        { "PUT", std::nullopt, "", "0" },
        { "PATCH", std::string("{}"), "{}", "2" },
        { "DELETE", std::nullopt, "", "" },
        { "DELETE", std::string("x"), "x", "1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.value_or("<none>").substr(0, 20));
        platform.clear_requests();
        HttpRequest r = get(platform, "/echo?q=1");
        r.method = c.method;
        r.body = c.body;
        r.bearer = "tok";
        r.headers.emplace_back("X-Extra", "yes");
        auto res = http_send(r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "done");
        auto seen = platform.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, "/echo?q=1");
        EXPECT_EQ(seen[0].body, c.expected_body);
        EXPECT_EQ(seen[0].header("content-length").value_or(""), c.expected_length);
        EXPECT_EQ(seen[0].header("authorization").value_or(""), "Bearer tok");
        EXPECT_EQ(seen[0].header("x-extra").value_or(""), "yes");
        // Raw bodies go without a content type unless the caller names one.
        EXPECT_FALSE(seen[0].header("content-type"));
        EXPECT_FALSE(seen[0].header("expect"));
    }

    HttpRequest head = get(platform, "/echo");
    head.method = "HEAD";
    auto res = http_send(head);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");
    EXPECT_EQ(res->header("CONTENT-LENGTH").value_or(""), "4");
}

TEST(HttpClient, JsonBodyAndAnyStatusIsAnAnswer)
{
    fake::FakePlatform platform;
    platform.on(
        "POST", "/j",
        [](const fake::Request& r) {
            auto res = fake::Response::json({ { "got", r.json() } }, 418);
            res.headers.emplace_back("X-Reply", "teapot");
            return res;
        },
        true);
    HttpRequest r = get(platform, "/j");
    r.method = "POST";
    r.headers.emplace_back("content-type", "text/plain");
    r.set_json({ { "k", "v" } });
    auto res = http_send(r);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 418);
    EXPECT_FALSE(res->ok());
    EXPECT_EQ(res->body, R"({"got":{"k":"v"}})");
    EXPECT_EQ(res->header("x-reply").value_or(""), "teapot");
    EXPECT_EQ(platform.requests().at(0).header("content-type").value_or(""), "application/json");
}

TEST(HttpClient, UserAgentOnlyWhenSet)
{
    fake::FakePlatform platform;
    platform.on(
        "GET", "/ua", [](const fake::Request&) { return fake::Response::json({}); }, true);
    ASSERT_TRUE(http_send(get(platform, "/ua")));
    HttpRequest with = get(platform, "/ua");
    with.user_agent = "Quorvane/" QV_VERSION;
    ASSERT_TRUE(http_send(with));
    auto seen = platform.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].header("user-agent"));
    EXPECT_EQ(seen[1].header("user-agent").value_or(""), "Quorvane/" QV_VERSION);
}

TEST(HttpClient, NoAnswerGivesTheSendingText)
{
    fake::FakePlatform platform;
    fake::Response hang;
    hang.hang = true;
    fake::Response slow = fake::Response::json({});
    slow.delay = 2s;
    fake::Response drop;
    drop.drop = true;
    platform.on(
        "GET", "/hang", [hang](const fake::Request&) { return hang; }, true);
    platform.on(
        "GET", "/slow", [slow](const fake::Request&) { return slow; }, true);
    platform.on(
        "GET", "/drop", [drop](const fake::Request&) { return drop; }, true);

    const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/x";
    // A server that was reached but did not answer in time is told apart from one that could not
    // be reached.
    const std::pair<std::string, bool> urls[]
        = { { platform.base_url() + "/hang", true }, { platform.base_url() + "/slow", true },
              { platform.base_url() + "/drop", false }, { refused, false }, { "http://host.invalid/x", false } };
    for (const auto& [url, reached] : urls) {
        SCOPED_TRACE(url);
        HttpRequest r;
        r.url = url;
        r.timeout = 300ms;
        auto started = std::chrono::steady_clock::now();
        auto res = http_send(r);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().message,
            reached ? "the server did not answer within 0.3 seconds (" + url + ")"
                    : "error sending request for url (" + url + ")");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

TEST(HttpClient, LineBreaksInHeadersAreRefused)
{
    fake::FakePlatform platform;
    platform.on(
        "GET", "/h", [](const fake::Request&) { return fake::Response::json({}); }, true);
    HttpRequest bad_bearer = get(platform, "/h");
    bad_bearer.bearer = "tok\r\nX-Injected: 1";
    HttpRequest bad_value = get(platform, "/h");
    bad_value.headers.emplace_back("X-Name", "a\nb");
    HttpRequest bad_name = get(platform, "/h");
    bad_name.headers.emplace_back("X-A: b\r\nX-C", "d");
    for (const auto* r : { &bad_bearer, &bad_value, &bad_name }) {
        auto res = http_send(*r);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().message, send_error_text(r->url));
    }
    EXPECT_TRUE(platform.requests().empty());
}

TEST(HttpClient, UnreadableBody)
{
    fake::FakePlatform platform;
    fake::Response cut = fake::Response::text(std::string(1000, 'a'));
    cut.cut_after = 100;
    fake::Response trickle = fake::Response::text(std::string(400, 'b'));
    trickle.chunked = true;
    trickle.chunk_size = 100;
    trickle.chunk_delay = 1500ms; // the whole body takes at least 4.5 s
    platform.on(
        "GET", "/cut", [cut](const fake::Request&) { return cut; }, true);
    platform.on(
        "GET", "/trickle", [trickle](const fake::Request&) { return trickle; }, true);

    for (const char* path : { "/cut", "/trickle" }) {
        SCOPED_TRACE(path);
        HttpRequest r = get(platform, path);
        // The answer starts well within the limit, also on a busy machine; the cut body ends at
        // once and the trickling one cannot finish in time.
        r.timeout = 3s;
        auto res = http_send(r);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().message,
            std::string_view(path) == "/cut"
                ? kBodyErrorText
                : "the server did not send its whole answer within 3 seconds (" + r.url + ")");

        r.accept_body_error = true;
        res = http_send(r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_TRUE(res->body_error);
        EXPECT_EQ(res->status, 200);
        EXPECT_GE(res->body.size(), 100u);
        EXPECT_LT(res->body.size(), 400u);
    }
}

TEST(HttpClient, StreamingWithProgressAndAbort)
{
    fake::FakePlatform platform;
    std::string big(300'000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    fake::Response sized = fake::Response::text(big, 200, "application/octet-stream");
    fake::Response chunked = sized;
    chunked.chunked = true;
    chunked.chunk_size = 50'000;
    platform.on(
        "GET", "/sized", [sized](const fake::Request&) { return sized; }, true);
    platform.on(
        "GET", "/chunked", [chunked](const fake::Request&) { return chunked; }, true);

    for (auto [path, total] : { std::pair { "/sized", big.size() }, std::pair { "/chunked", std::size_t(0) } }) {
        SCOPED_TRACE(path);
        std::string streamed;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        HttpRequest r = get(platform, path);
        r.on_data = [&](std::string_view chunk) {
            streamed.append(chunk);
            return true;
        };
        r.on_progress
            = [&](std::uint64_t received, std::uint64_t expected) { progress.emplace_back(received, expected); };
        auto res = http_send(r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(streamed, big);
        EXPECT_TRUE(res->body.empty()); // streamed bodies are not collected
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().first, big.size());
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].second, total);
            if (i > 0) {
                EXPECT_GT(progress[i].first, progress[i - 1].first);
            }
        }

        // The caller stops after the first piece.
        int calls = 0;
        r.on_data = [&](std::string_view) { return ++calls < 1; };
        r.on_progress = nullptr;
        auto stopped = http_send(r);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().message, kBodyErrorText);
        EXPECT_EQ(calls, 1);
    }
}

TEST(HttpClient, BodyLimitStopsWhileReading)
{
    fake::FakePlatform platform;
    const std::string body(100'000, 'z');
    fake::Response sized = fake::Response::text(body);
    fake::Response chunked = sized;
    chunked.chunked = true;
    chunked.chunk_size = 10'000;
    platform.on(
        "GET", "/sized", [sized](const fake::Request&) { return sized; }, true);
    platform.on(
        "GET", "/chunked", [chunked](const fake::Request&) { return chunked; }, true);

    struct Case {
        const char* path;
        std::uint64_t limit;
        bool streamed;
        bool too_large;
    };
    const Case cases[] = {
        { "/sized", 100'000, false, false }, // exactly the limit is fine
        { "/sized", 99'999, false, true }, // refused from Content-Length, before any byte
        { "/chunked", 100'000, true, false },
        { "/chunked", 25'000, true, true }, // counted while it arrives
        { "/chunked", 25'000, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit) + (c.streamed ? " streamed" : ""));
        std::uint64_t delivered = 0;
        HttpRequest r = get(platform, c.path);
        r.max_body = c.limit;
        if (c.streamed) {
            r.on_data = [&](std::string_view chunk) {
                delivered += chunk.size();
                return true;
            };
        }
        auto res = http_send(r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body_too_large, c.too_large);
        if (c.too_large) {
            EXPECT_TRUE(res->body.empty());
            EXPECT_LE(delivered, c.limit);
            if (std::string(c.path) == "/sized") {
                EXPECT_EQ(delivered, 0u);
            }
        } else {
            EXPECT_EQ(c.streamed ? delivered : res->body.size(), body.size());
        }
    }
}

TEST(HttpClient, Redirects)
{
    fake::FakePlatform platform;
    fake::FakePlatform elsewhere("other-token");
    auto redirect = [](int status, std::string to) {
        return [status, to](const fake::Request&) {
            auto res = fake::Response::json({ { "hop", true } }, status);
            res.headers.emplace_back("Location", to);
            res.headers.emplace_back("X-Hop", "yes");
            return res;
        };
    };
    platform.on(
        "*", "/final",
        [](const fake::Request& r) {
            auto res = fake::Response::text(r.method + ":" + r.body);
            res.headers.emplace_back("X-Final", "yes");
            return res;
        },
        true);
    elsewhere.on(
        "*", "/final", [](const fake::Request& r) { return fake::Response::text("elsewhere:" + r.method); }, true);
    for (int status : { 301, 302, 303, 307, 308 })
        platform.on("*", "/r" + std::to_string(status), redirect(status, "/final"), true);
    platform.on("GET", "/away", redirect(302, elsewhere.base_url() + "/final"), true);
    platform.on("GET", "/loop", redirect(302, "/loop"), true);

    struct Case {
        const char* method;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        { "GET", "/r301", "GET:" },
        { "POST", "/r301", "GET:" },
        { "POST", "/r302", "GET:" },
        { "PUT", "/r302", "PUT:data" },
        { "PUT", "/r303", "GET:" },
        { "POST", "/r307", "POST:data" },
        { "PATCH", "/r308", "PATCH:data" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        HttpRequest r = get(platform, c.path);
        r.method = c.method;
        if (std::string(c.method) != "GET")
            r.body = "data";
        auto res = http_send(r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, c.expected);
        // Headers are those of the final answer only.
        EXPECT_EQ(res->header("x-final").value_or(""), "yes");
        EXPECT_FALSE(res->header("x-hop"));
    }

    HttpRequest stay = get(platform, "/r302");
    stay.follow_redirects = false;
    auto res = http_send(stay);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->header("location").value_or(""), "/final");

    // The credential stays with the origin it was meant for.
    platform.clear_requests();
    HttpRequest away = get(platform, "/away");
    away.bearer = "secret";
    res = http_send(away);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "elsewhere:GET");
    EXPECT_EQ(platform.requests().at(0).header("authorization").value_or(""), "Bearer secret");
    EXPECT_FALSE(elsewhere.requests().at(0).header("authorization"));

    auto loop = http_send(get(platform, "/loop"));
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().message, "error following redirect for url (" + platform.base_url() + "/loop)");
}

TEST(HttpClient, ManyAtOnce)
{
    fake::FakePlatform platform;
    platform.on(
        "GET", "/n", [](const fake::Request& r) { return fake::Response::text(r.query_param("i")); }, true);
    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            auto res = http_send(get(platform, "/n?i=" + std::to_string(i)));
            if (res && res->body == std::to_string(i))
                ++good;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good, 16);
}

TEST(HttpClient, FailedAnswersKeepOnlyTheFirstBytesOfTheirBody)
{
    fake::FakePlatform platform;
    std::string big(4 << 20, 'e');
    for (std::size_t i = 0; i < big.size(); i += 13)
        big[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char* what;
        int status;
        std::size_t size;
        bool chunked;
        bool streamed; // the caller takes bodies through on_data
        std::size_t kept;
        bool cut;
    };
    const Case cases[] = {
        { "a huge failed answer with its length", 500, big.size(), false, false, kMaxErrorBody, true },
        { "a huge failed answer in chunks", 503, big.size(), true, false, kMaxErrorBody, true },
        { "a failed answer to a streaming caller", 502, big.size(), true, true, kMaxErrorBody, true },
        { "a short failed answer", 404, 100, false, false, 100, false },
        { "a failed answer of exactly the kept size", 409, kMaxErrorBody, true, false, kMaxErrorBody, false },
        { "a huge successful answer", 200, big.size(), false, false, big.size(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform.on(
            "GET", "/answer",
            [&](const fake::Request&) {
                auto r = fake::Response::text(big.substr(0, c.size), c.status);
                r.chunked = c.chunked;
                // A server that would take for ever to send the rest.
                r.chunk_size = 20 * 1024;
                r.chunk_delay = c.status == 200 ? 0ms : 30s;
                return r;
            },
            true);
        std::size_t streamed = 0;
        HttpRequest r = get(platform, "/answer");
        r.timeout = 20s;
        if (c.streamed) {
            r.on_data = [&](std::string_view chunk) {
                streamed += chunk.size();
                return true;
            };
        }
        auto res = http_send(r);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body.size(), c.kept);
        EXPECT_TRUE(res->body == std::string_view(big).substr(0, c.kept)); // not printed: megabytes
        EXPECT_EQ(res->body_cut, c.cut);
        EXPECT_EQ(streamed, 0u); // a failed answer's body never reaches on_data
    }
}

TEST(HttpClient, SilenceEndsARequestThatIsStillMoving)
{
    fake::FakePlatform platform;
    platform.on(
        "GET", "/never",
        [](const fake::Request&) {
            fake::Response r;
            r.hang = true;
            return r;
        },
        true);
    platform.on(
        "GET", "/stalls",
        [](const fake::Request&) {
            auto r = fake::Response::text(std::string(100'000, 's'));
            r.chunked = true;
            r.chunk_size = 10'000;
            r.chunk_delay = 60s; // nothing more after the first piece
            return r;
        },
        true);
    platform.on(
        "GET", "/steady",
        [](const fake::Request&) {
            auto r = fake::Response::text(std::string(25'000, 'd'));
            r.chunked = true;
            r.chunk_size = 1'000;
            r.chunk_delay = 100ms; // 2.5 s in all, never silent for long
            return r;
        },
        true);
    platform.on(
        "POST", "/no-reply",
        [](const fake::Request&) {
            fake::Response r;
            r.hang = true;
            return r;
        },
        true);
    struct Case {
        const char* method;
        const char* path;
        std::chrono::milliseconds silence;
        std::string error; // empty: the whole body arrives
    };
    const Case cases[] = {
        { "GET", "/never", 300ms, "the server did not answer within 0.3 seconds (" + platform.base_url() + "/never)" },
        { "GET", "/stalls", 300ms, "the server stopped sending for 0.3 seconds (" + platform.base_url() + "/stalls)" },
        { "POST", "/no-reply", 300ms,
            "the server did not answer within 0.3 seconds (" + platform.base_url() + "/no-reply)" },
        { "GET", "/steady", 2000ms, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest r = get(platform, c.path);
        r.method = c.method;
        if (std::string_view(c.method) == "POST")
            r.body = std::string(200'000, 'p'); // sent in full, then no answer
        r.stall_timeout = c.silence;
        auto pending = std::async(std::launch::async, [&] { return http_send(r); });
        if (pending.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the request waited on for a minute";
            platform.stop(); // ends it
        }
        auto res = pending.get();
        if (c.error.empty()) {
            ASSERT_TRUE(res) << res.error().message;
            EXPECT_EQ(res->body.size(), 25'000u);
        } else {
            ASSERT_FALSE(res);
            EXPECT_EQ(res.error().message, c.error);
        }
    }
}
