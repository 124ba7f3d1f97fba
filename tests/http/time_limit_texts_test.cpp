// Every way a time limit ends a request says which limit, in words: the server did not answer,
// did not finish, stopped sending, sent too slowly, or stopped taking an upload, within how many
// seconds, and for which address (never its query, which may carry a credential). A server that
// was never reached is told apart from one that did not answer. And what the limits allow: a
// stream's `timeout` bounds the wait for its answer, not a transfer that keeps moving.
#include "fakeplatform/fake_platform.hpp"
#include "shell/api.hpp"
#include "shell/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

namespace {

Result<HttpResponse> send_ending(fake::FakePlatform& platform, const HttpRequest& r)
{
    auto pending = std::async(std::launch::async, [&] { return http_send(r); });
    if (pending.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << r.method << " " << r.url << " did not end by itself";
        platform.stop();
    }
    return pending.get();
}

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

// A loopback listener that accepts and never reads: a server that stops taking an upload. With
// `fill_queue`, the listener's queue is full instead and no connection completes.
class DeafServer {
public:
    explicit DeafServer(bool fill_queue)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 0);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        if (fill_queue) {
            for (int i = 0; i < 8; ++i) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                m_held.push_back(fd);
            }
        } else {
            m_accepter = std::thread([this] {
                int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    m_held.push_back(fd); // held, never read, until the server goes
            });
        }
    }
    ~DeafServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_accepter.joinable())
            m_accepter.join();
        for (int fd : m_held)
            ::close(fd);
        ::close(m_listen);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_listen = -1;
    unsigned short m_port = 0;
    std::thread m_accepter;
    std::vector<int> m_held;
};

} // namespace

TEST(TimeLimitTexts, EachLimitSaysWhatHappened)
{
    fake::FakePlatform platform;
    platform.on(
        "*", "/hang",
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
        "GET", "/drip", [](const fake::Request&) { return fake::Response::endless("x", 50ms); }, true);
    DeafServer deaf(false);
    DeafServer full(true);

    enum class Shape { Whole, Streamed, Upload };
    struct Case {
        const char* what;
        Shape shape;
        std::string url;
        std::optional<std::chrono::milliseconds> whole;
        std::optional<std::chrono::milliseconds> silence;
        std::string error;
        ErrorCode code = ErrorCode::TimedOut;
    };
    const std::string base = platform.base_url();
    const Case cases[] = {
        { "no answer to a record; the query is not shown", Shape::Whole, base + "/hang?token=s3cret", 300ms,
            std::nullopt, "the server did not answer within 0.3 seconds (" + base + "/hang)" },
        { "a record that drips past its limit", Shape::Whole, base + "/drip", 1500ms, std::nullopt,
            "the server did not send its whole answer within 1.5 seconds (" + base + "/drip)" },
        { "no answer to a download with a limit on its start", Shape::Streamed, base + "/hang", 300ms, 60s,
            "the server did not answer within 0.3 seconds (" + base + "/hang)" },
        { "no answer to a download with a silence limit only", Shape::Streamed, base + "/hang", std::nullopt, 300ms,
            "the server did not answer within 0.3 seconds (" + base + "/hang)" },
        { "a download that stops", Shape::Streamed, base + "/stalls", 60s, 300ms,
            "the server stopped sending for 0.3 seconds (" + base + "/stalls)" },
        { "a download that drips", Shape::Streamed, base + "/drip", 60s, 500ms,
            "the server sent less than 1 KiB a second for 0.5 seconds (" + base + "/drip)" },
        { "an upload sent in full, then no answer", Shape::Upload, base + "/hang", std::nullopt, 300ms,
            "the server did not answer within 0.3 seconds (" + base + "/hang)" },
        { "an upload the server stops taking", Shape::Upload, deaf.url("/up"), std::nullopt, 500ms,
            "the server stopped taking the upload for 0.5 seconds (" + deaf.url("/up") + ")" },
        { "a server never reached", Shape::Whole, full.url("/x"), 300ms, std::nullopt,
            "error sending request for url (" + full.url("/x") + "): no connection within 0.3 seconds",
            ErrorCode::ConnectFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest r;
        r.url = c.url;
        r.timeout = c.whole;
        r.stall_timeout = c.silence;
        if (c.shape == Shape::Streamed)
            r.on_data = [](std::string_view) { return true; };
        if (c.shape == Shape::Upload) {
            r.method = "POST";
            // Far more than the socket buffers take, so a server that does not read stops it.
            r.body_source = bytes_source(c.url.starts_with(base) ? 100'000 : 256u * 1024 * 1024);
        }
        auto res = send_ending(platform, r);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().message, c.error);
        EXPECT_EQ(res.error().code, c.code);
    }
}

// The platform's client names the platform; a body cut by a limit says so through every helper
// that reads it, not as an unreadable body.
TEST(TimeLimitTexts, ThePlatformIsNamedAndCutBodiesSayWhy)
{
    fake::FakePlatform platform;
    platform.on(
        "*", "/api/hang",
        [](const fake::Request&) {
            fake::Response r;
            r.hang = true;
            return r;
        },
        true);
    platform.on(
        "GET", "/api/drip", [](const fake::Request&) { return fake::Response::endless(" ", 50ms); }, true);
    HttpRequest r = PlatformClient::public_request("GET", "");
    r.url = platform.base_url() + "/api/hang";
    r.timeout = 300ms;
    auto res = send_ending(platform, r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, "the platform did not answer within 0.3 seconds (" + r.url + ")");

    r.url = platform.base_url() + "/api/drip";
    r.timeout = 1500ms;
    r.accept_body_error = true;
    res = send_ending(platform, r);
    ASSERT_TRUE(res) << res.error().message;
    ASSERT_TRUE(res->timed_out);
    const std::string unfinished = "the platform did not send its whole answer within 1.5 seconds (" + r.url + ")";
    auto json = answer_json(*res);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message, unfinished);
    EXPECT_EQ(body_failure(*res).message, unfinished);
    EXPECT_TRUE(body_failure(*res).is(ErrorCode::TimedOut));
    // A body that broke off without a limit stays an unreadable body.
    HttpResponse broken;
    broken.body_error = true;
    EXPECT_EQ(body_failure(broken).message, kBodyErrorText);
    EXPECT_TRUE(body_failure(broken).is(ErrorCode::BodyUnreadable));
}

// A stream's `timeout` bounds the wait for its answer to begin; from there, only its pace over
// the silence limit's window counts.
TEST(TimeLimitTexts, AStreamThatKeepsMovingIsNotCutShort)
{
    fake::FakePlatform platform;
    // Prepares for a second, well past the silence limit, then sends.
    platform.on(
        "GET", "/prepares",
        [](const fake::Request&) {
            auto r = fake::Response::text(std::string(50'000, 'p'));
            r.delay = 1s;
            return r;
        },
        true);
    // 20 kB a second for 5 s: longer than the limit on its start, never too slow. Each chunk is
    // above the floor on its own, so a busy machine's late chunk leaves no second under it.
    platform.on(
        "GET", "/steady",
        [](const fake::Request&) {
            auto r = fake::Response::text(std::string(100'000, 'd'));
            r.chunked = true;
            r.chunk_size = 4'000;
            r.chunk_delay = 200ms;
            return r;
        },
        true);
    platform.on(
        "GET", "/trickle", [](const fake::Request&) { return fake::Response::endless(std::string(50, 't'), 100ms); },
        true);

    struct Case {
        const char* what;
        const char* path;
        std::chrono::milliseconds whole;
        std::chrono::milliseconds silence;
        std::size_t bytes; // 0: it fails for its pace
    };
    const Case cases[] = {
        { "a long preparation within the limit on the start", "/prepares", 10s, 300ms, 50'000 },
        { "a steady transfer longer than the limit on the start", "/steady", 1500ms, 1s, 100'000 },
        { "a trickle after the start", "/trickle", 10s, 1s, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t got = 0;
        HttpRequest r;
        r.url = platform.base_url() + c.path;
        r.timeout = c.whole;
        r.stall_timeout = c.silence;
        r.on_data = [&](std::string_view chunk) {
            got += chunk.size();
            return true;
        };
        auto res = send_ending(platform, r);
        if (c.bytes == 0) {
            ASSERT_FALSE(res);
            EXPECT_EQ(res.error().message, "the server sent less than 1 KiB a second for 1 second (" + r.url + ")");
            continue;
        }
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(got, c.bytes);
    }
}
