#include "core/encode.hpp"
#include "shell/api.hpp"
#include "shell/http.hpp"
#include "support/loopback_flood.hpp"
#include "support/platform_env.hpp"
#include "voice/spotify.hpp"
#include "voice/spotify_login.hpp"
#include "voice_fixture.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::test {
namespace {

    using fake::Request;
    using fake::Response;
    using voice::Creds;

    std::map<std::string, std::string> form_of(const std::string& body)
    {
        std::map<std::string, std::string> out;
        std::size_t pos = 0;
        while (pos <= body.size()) {
            std::size_t amp = body.find('&', pos);
            if (amp == std::string::npos)
                amp = body.size();
            std::string piece = body.substr(pos, amp - pos);
            auto eq = piece.find('=');
            std::string value = piece.substr(eq + 1), decoded;
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '+')
                    decoded += ' ';
                else if (value[i] == '%' && i + 2 < value.size()) {
                    decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    decoded += value[i];
            }
            out[piece.substr(0, eq)] = decoded;
            pos = amp + 1;
        }
        return out;
    }

    std::string query_param(const std::string& url, const std::string& name)
    {
        auto at = url.find("&" + name + "=");
        if (at == std::string::npos)
            return {};
        at += name.size() + 2;
        return url.substr(at, url.find('&', at) - at);
    }

    // A connection to the sign-in listener; -1 when it cannot be made.
    int connect_to(unsigned short port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Everything the listener sends on the connection until it closes it, and "(reset)" after it
    // when the close was a reset rather than an orderly end.
    std::string read_answer(int fd)
    {
        std::string answer;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<std::size_t>(n));
        if (n < 0)
            answer += errno == ECONNRESET ? "(reset)" : "(read failed)";
        ::close(fd);
        return answer;
    }

    // One raw HTTP/1.1 exchange with the sign-in listener; the whole answer as sent.
    std::string raw_request(unsigned short port, const std::string& request_text)
    {
        int fd = connect_to(port);
        if (fd < 0)
            return "(connect failed)";
        (void)::send(fd, request_text.data(), request_text.size(), MSG_NOSIGNAL);
        return read_answer(fd);
    }

    unsigned short port_of(const std::string& authorize_url)
    {
        std::string redirect = query_param(authorize_url, "redirect_uri"); // http%3A%2F%2F127.0.0.1%3APORT%2F...
        auto start = redirect.find("127.0.0.1%3A") + 12;
        return static_cast<unsigned short>(std::stoi(redirect.substr(start, redirect.find('%', start) - start)));
    }

    std::string page_answer(const std::string& message)
    {
        std::string page = "<!doctype html><meta charset=utf-8><title>Quorvane</title><body style=\"font:16px "
                           "system-ui;background:#0f1115;color:#e6e8ee;display:flex;align-items:center;justify-"
                           "content:center;height:100vh;margin:0\"><p>"
            + message + "</p>";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    }

    class SpotifyTest : public VoiceFixture {
    protected:
        void SetUp() override
        {
            VoiceFixture::SetUp();
            voice::spotify_settings() = voice::SpotifySettings {};
            voice::spotify_settings().accounts_url = spotify.base_url();
            voice::spotify_settings().api_url = spotify.base_url();
            voice::spotify_settings().redirect_port = 0;
            voice::spotify_settings().listener_deadline = std::chrono::seconds(20);
            voice::spotify_settings().request_line_timeout = std::chrono::milliseconds(300);
            voice::delete_creds();
            voice::spotify_login_cancel();
            std::filesystem::remove(data_folder() / "spotify.json");
        }
        void TearDown() override
        {
            voice::spotify_login_cancel();
            voice::delete_creds();
            voice::spotify_settings() = voice::SpotifySettings {};
            VoiceFixture::TearDown();
        }

        // Polls until the sign-in has an outcome (or 10 s pass).
        CommandResult poll_until_outcome()
        {
            for (int i = 0; i < 500; ++i) {
                auto r = call("spotify_login_poll");
                if (!r || !r->is_null())
                    return r;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return fail("(no outcome)");
        }

        // A sign-in whose listener gives each connection `per_connection` to send its request and
        // waits the whole five minutes for the redirect; its start answer.
        OrderedJson start_patient_sign_in(std::chrono::milliseconds per_connection)
        {
            EXPECT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());
            voice::spotify_settings().request_line_timeout = per_connection;
            voice::spotify_settings().listener_deadline = std::chrono::seconds(300);
            return value_of("spotify_login_start");
        }

        fake::FakePlatform spotify { "unused" };
    };

    TEST_F(SpotifyTest, WholeSignInRoundTrip)
    {
        EXPECT_EQ(
            error_of("spotify_login_start"), "no Spotify Client ID yet \u2014 add one in Settings \u2192 Spotify");
        EXPECT_TRUE(value_of("spotify_set_client_id", { { "clientId", "  cid-1 " } }).is_null());
        EXPECT_EQ(read_file(data_folder() / "spotify.json").value_or(""), "{\"client_id\":\"cid-1\"}");

        std::string challenge;
        spotify.on(
            "POST", "/api/token",
            [&](const Request& r) {
                auto form = form_of(r.body);
                if (r.body.rfind("grant_type=authorization_code&code=", 0) != 0 || form["code"] != "the code"
                    || form["client_id"] != "cid-1" || form["redirect_uri"].rfind("http://127.0.0.1:", 0) != 0
                    || voice::pkce_challenge(form["code_verifier"]) != challenge)
                    return Response::json({ { "error", "invalid_grant" } }, 400);
                return Response::json(
                    { { "access_token", "at-1" }, { "refresh_token", "rt-1" }, { "expires_in", 3600 } });
            },
            true);
        spotify.on(
            "GET", "/v1/me",
            [](const Request& r) {
                if (r.header("authorization").value_or("") != "Bearer at-1")
                    return Response::json({ { "error", "no" } }, 401);
                return Response::json(
                    { { "display_name", nullptr }, { "email", "p@example.org" }, { "product", "premium" } });
            },
            true);

        auto start = value_of("spotify_login_start");
        std::string url = start["authorize_url"];
        unsigned short port = port_of(url);
        std::string prefix = spotify.base_url()
            + "/authorize?client_id=cid-1&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
            + std::to_string(port)
            + "%2Fspotify%2Fcallback&scope=streaming%20user-read-email%20user-read-private%20"
              "user-read-playback-state%20user-modify-playback-state%20user-read-currently-playing"
              "&code_challenge_method=S256&code_challenge=";
        EXPECT_EQ(url.substr(0, prefix.size()), prefix);
        challenge = query_param(url, "code_challenge");
        std::string state = query_param(url, "state");
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_EQ(state.size(), 43u);
        EXPECT_EQ(desktop->calls().back()["url"], url);
        EXPECT_TRUE(value_of("spotify_login_poll").is_null());

        // Anything else gets the neutral page and the listener keeps waiting.
        EXPECT_EQ(raw_request(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), page_answer("Not this page."));
        // A connection that never finishes its request line is dropped without an answer.
        EXPECT_EQ(raw_request(port, "GET /spotify/callback?code=x"), "");
        EXPECT_EQ(raw_request(port, "GET /spotify/callback?" + std::string(9000, 'a')), "");
        EXPECT_TRUE(value_of("spotify_login_poll").is_null());

        // The state comes back percent-encoded in part: values are decoded before comparing.
        std::string sent_state = state;
        if (auto dash = sent_state.find('-'); dash != std::string::npos)
            sent_state.replace(dash, 1, "%2D");
        EXPECT_EQ(raw_request(port, "GET /spotify/callback?code=the+code&state=" + sent_state + " HTTP/1.1\r\n\r\n"),
            page_answer("Signed in. You can close this tab and go back to Quorvane."));
        auto name = poll_until_outcome();
        ASSERT_TRUE(name) << name.error().message;
        EXPECT_EQ(*name, "p@example.org");
        EXPECT_EQ(error_of("spotify_login_poll"), "no Spotify sign-in in progress");

        EXPECT_EQ(value_of("spotify_status").dump(),
            OrderedJson({ { "configured", true }, { "logged_in", true }, { "display_name", "p@example.org" },
                            { "premium", true }, { "redirect_uri", "http://127.0.0.1:0/spotify/callback" } })
                .dump());
        spotify.clear_requests();
        EXPECT_EQ(value_of("spotify_access_token"), "at-1");
        EXPECT_TRUE(spotify.requests().empty());
        auto creds = voice::load_creds();
        ASSERT_TRUE(creds);
        EXPECT_EQ(creds->refresh_token, "rt-1");
        // The tokens live only in the credential store.
        EXPECT_EQ(read_file(data_folder() / "spotify.json").value_or("").find("rt-1"), std::string::npos);
    }

    TEST_F(SpotifyTest, FailedRedirectsAndRefusedCode)
    {
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());
        // The token route of the stand-in is public: the accounts service has no bearer token.
        spotify.on(
            "POST", "/api/token",
            [](const Request&) {
                return Response::json(
                    { { "error", "invalid_grant" }, { "error_description", "Invalid authorization code" } }, 400);
            },
            true);

        struct Case {
            std::string query; // STATE stands for the right state
            std::string page;
            std::string poll_error;
        };
        const std::string failed = "That sign-in did not complete. Go back to Quorvane and try again.";
        const Case cases[] = {
            { "state=STATE", failed, "Spotify's redirect carried no code" },
            { "error=access_denied&state=STATE", failed, "you declined the Spotify sign-in" },
            { "error=server%20busy&state=STATE", failed, "Spotify refused the sign-in (server busy)" },
            { "code=c&state=STATE", "Signed in. You can close this tab and go back to Quorvane.",
                "Spotify: Invalid authorization code (HTTP 400)" },
        };
        // Requests without this sign-in's state, as any local program or web page can send them:
        // each is answered, and the sign-in waits on for the real redirect.
        const std::string ignored[] = { "code=c&state=wrong", "code=c", "error=access_denied",
            "error=access_denied&state=wrong", "state=&error=access_denied", "state=STATE&state=no&code=c" };
        for (const auto& c : cases) {
            auto start = value_of("spotify_login_start");
            std::string url = start["authorize_url"];
            auto with_state = [&](std::string query) {
                if (auto at = query.find("STATE"); at != std::string::npos)
                    query.replace(at, 5, query_param(url, "state"));
                return "GET /spotify/callback?" + query + " HTTP/1.1\r\n\r\n";
            };
            for (const auto& q : ignored) {
                EXPECT_EQ(raw_request(port_of(url), with_state(q)), page_answer(failed)) << q;
                EXPECT_TRUE(value_of("spotify_login_poll").is_null()) << q;
            }
            EXPECT_EQ(raw_request(port_of(url), with_state(c.query)), page_answer(c.page)) << c.query;
            auto r = poll_until_outcome();
            EXPECT_FALSE(r) << c.query;
            if (!r) {
                EXPECT_EQ(r.error().message, c.poll_error) << c.query;
            }
            EXPECT_FALSE(voice::load_creds()) << c.query;
        }
    }

    // The tile's sign-in and Settings' at once: the second takes over from the one that waits,
    // whose listener answers a redirect that still reaches it as not completed.
    TEST_F(SpotifyTest, ASecondStartTakesOverAndCancelForgets)
    {
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());
        // A fixed port, as in real use: take a free one.
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(probe);
        unsigned short port = ntohs(addr.sin_port);
        voice::spotify_settings().redirect_port = port;
        voice::spotify_settings().request_line_timeout = std::chrono::seconds(300);
        voice::spotify_settings().listener_deadline = std::chrono::seconds(300);

        auto first = value_of("spotify_login_start");
        std::string first_state = query_param(first["authorize_url"], "state");
        // The first sign-in's redirect is halfway in when the second starts.
        int halfway = connect_to(port);
        ASSERT_GE(halfway, 0);
        std::string head = "GET /spotify/callback?code=first-code&state=" + first_state + " HTTP/1.1\r\n";
        ASSERT_EQ(::send(halfway, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

        // Two more starts at once (the tile's and Settings'): both answer, one listener stays.
        auto a = std::async(std::launch::async, [&] { return call("spotify_login_start"); });
        auto b = std::async(std::launch::async, [&] { return call("spotify_login_start"); });
        auto ra = a.get(), rb = b.get();
        ASSERT_TRUE(ra) << ra.error().message;
        ASSERT_TRUE(rb) << rb.error().message;
        const char rest[] = "Host: 127.0.0.1\r\n\r\n";
        (void)::send(halfway, rest, sizeof rest - 1, MSG_NOSIGNAL);
        EXPECT_EQ(read_answer(halfway).find("Signed in"), std::string::npos);
        EXPECT_TRUE(value_of("spotify_login_poll").is_null()); // the newest one waits
        EXPECT_TRUE(spotify.requests().empty()) << "a sign-in that was taken over asked for tokens";

        // The newest listens; its own redirect decides.
        std::string newest_state;
        for (const auto& r : { *ra, *rb }) {
            std::string st = query_param(r["authorize_url"], "state");
            EXPECT_NE(st, first_state);
            auto got = raw_request(port, "GET /spotify/callback?error=access_denied&state=" + st + " HTTP/1.1\r\n\r\n");
            if (got == page_answer("That sign-in did not complete. Go back to Quorvane and try again.")) {
                auto outcome = call("spotify_login_poll");
                if (!outcome || !outcome->is_null())
                    newest_state = st;
            }
        }
        EXPECT_FALSE(newest_state.empty());
        EXPECT_EQ(error_of("spotify_login_poll"), "no Spotify sign-in in progress");

        // A port another program holds still says so.
        int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); // past the redirects' TIME_WAIT
        addr.sin_port = htons(port);
        ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(other, 1), 0);
        EXPECT_EQ(error_of("spotify_login_start"),
            "could not listen on 127.0.0.1:" + std::to_string(port) + " for Spotify's redirect ("
                + os_error_text(EADDRINUSE) + ")");
        ::close(other);

        // Cancel forgets: the sign-in's listener is gone and its redirect finds nobody.
        auto second = value_of("spotify_login_start");
        EXPECT_TRUE(value_of("spotify_login_cancel").is_null());
        EXPECT_EQ(error_of("spotify_login_poll"), "no Spotify sign-in in progress");
        EXPECT_EQ(raw_request(port,
                      "GET /spotify/callback?error=access_denied&state=" + query_param(second["authorize_url"], "state")
                          + " HTTP/1.1\r\n\r\n"),
            "(connect failed)");
    }

    TEST_F(SpotifyTest, CancelStopsTheListenerAtOnce)
    {
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());
        int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(probe);
        unsigned short port = ntohs(addr.sin_port);
        voice::spotify_settings().redirect_port = port;
        // Connections get all the time they want, and so does the sign-in: only the cancel ends it.
        voice::spotify_settings().request_line_timeout = std::chrono::seconds(300);
        voice::spotify_settings().listener_deadline = std::chrono::seconds(300);

        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            auto started = value_of("spotify_login_start");
            ASSERT_TRUE(started.contains("authorize_url"));
            std::string state = query_param(started["authorize_url"], "state");
            // A browser whose redirect is halfway in when the person cancels.
            int halfway = connect_to(port);
            ASSERT_GE(halfway, 0);
            std::string head = "GET /spotify/callback?code=good-code&state=" + state + " HTTP/1.1\r\n";
            ASSERT_EQ(::send(halfway, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
            // Give the listener time to take the connection in.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));

            EXPECT_TRUE(value_of("spotify_login_cancel").is_null());
            // The port is free the moment the cancel answers: nobody takes a redirect any more.
            EXPECT_EQ(connect_to(port), -1);
            const char rest[] = "Host: 127.0.0.1\r\n\r\n";
            (void)::send(halfway, rest, sizeof rest - 1, MSG_NOSIGNAL);
            EXPECT_EQ(read_answer(halfway).find("Signed in"), std::string::npos);
            EXPECT_EQ(error_of("spotify_login_poll"), "no Spotify sign-in in progress");
            EXPECT_TRUE(spotify.requests().empty()) << "a cancelled sign-in asked for tokens";
        }

        // A sign-in right after a cancel listens and completes; the cancelled one's redirect is
        // refused by it.
        auto old = value_of("spotify_login_start");
        EXPECT_TRUE(value_of("spotify_login_cancel").is_null());
        auto fresh = value_of("spotify_login_start");
        EXPECT_EQ(raw_request(port,
                      "GET /spotify/callback?code=old&state=" + query_param(old["authorize_url"], "state")
                          + " HTTP/1.1\r\n\r\n"),
            page_answer("That sign-in did not complete. Go back to Quorvane and try again."));
        EXPECT_TRUE(value_of("spotify_login_poll").is_null());
        EXPECT_TRUE(value_of("spotify_login_cancel").is_null());
    }

    TEST_F(SpotifyTest, IdleAndSlowConnectionsNeverHoldTheRedirectBack)
    {
        // Each connection gets far longer than the redirect takes; one listener serving them
        // one by one would end these before reading the redirect.
        auto start = start_patient_sign_in(std::chrono::seconds(20));
        unsigned short port = port_of(start["authorize_url"]);

        // Opened before the browser's redirect: two that say nothing, one that stops halfway
        // through its request line and one that never ends its headers.
        std::vector<int> waiting;
        for (const char* sent : { "", "", "GET /spotify/callback?code=", "GET /x HTTP/1.1\r\nHost: x\r\n" }) {
            int fd = connect_to(port);
            ASSERT_GE(fd, 0);
            (void)::send(fd, sent, std::strlen(sent), MSG_NOSIGNAL);
            waiting.push_back(fd);
        }
        // The redirect, with the headers of a browser that has cookies for this address.
        int redirect = connect_to(port);
        ASSERT_GE(redirect, 0);
        std::string request
            = "GET /spotify/callback?error=access_denied&state=" + query_param(start["authorize_url"], "state")
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(6000, 'c') + "\r\nAccept: text/html\r\n\r\n";
        ASSERT_EQ(::send(redirect, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

        // The first thing the listener does about any of them is answering the redirect.
        std::vector<pollfd> fds { { redirect, POLLIN, 0 } };
        for (int fd : waiting)
            fds.push_back({ fd, POLLIN, 0 });
        ASSERT_GT(::poll(fds.data(), fds.size(), 120'000), 0);
        EXPECT_NE(fds[0].revents, 0) << "a waiting connection was ended before the redirect was answered";
        // All of the request was read before the answer: the page arrives with an orderly end.
        EXPECT_EQ(
            read_answer(redirect), page_answer("That sign-in did not complete. Go back to Quorvane and try again."));
        auto r = poll_until_outcome();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "you declined the Spotify sign-in");
        for (int fd : waiting)
            ::close(fd);
    }

    // A local program that keeps the listener's table full with connections that connect, send a
    // byte or nothing and come back as soon as they are dropped never costs a request that has
    // come in whole: each is answered, and the browser's redirect ends the sign-in.
    TEST_F(SpotifyTest, FloodOfReconnectingConnectionsNeverDropsARequest)
    {
        auto start = start_patient_sign_in(std::chrono::seconds(60));
        unsigned short port = port_of(start["authorize_url"]);
        qvtest::LoopbackFlood flood(port, 100, [](int i) { return i % 4 == 0 ? "" : "G"; });
        ASSERT_GE(flood.wait_dropped(4 * 32), 4 * 32) << "the flood never filled the listener's table";
        const int dropped_before = flood.dropped();

        std::vector<std::string> answers(12);
        std::vector<std::thread> browsers;
        for (std::size_t i = 0; i < answers.size(); ++i)
            browsers.emplace_back(
                [&, i] { answers[i] = raw_request(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
        for (auto& t : browsers)
            t.join();
        for (std::size_t i = 0; i < answers.size(); ++i)
            EXPECT_EQ(answers[i], page_answer("Not this page.")) << "request " << i;
        EXPECT_GT(flood.dropped(), dropped_before) << "the flood did not go on beside the requests";

        EXPECT_EQ(raw_request(port,
                      "GET /spotify/callback?error=access_denied&state=" + query_param(start["authorize_url"], "state")
                          + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            page_answer("That sign-in did not complete. Go back to Quorvane and try again."));
        flood.stop();
        auto r = poll_until_outcome();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "you declined the Spotify sign-in");
    }

    TEST_F(SpotifyTest, ProfileDecidesTheName)
    {
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());
        spotify.on(
            "POST", "/api/token",
            [](const Request&) {
                return Response::json({ { "refresh_token", "" } });
            },
            true);
        struct Case {
            Response profile;
            std::string name;
            bool premium;
        };
        const Case cases[] = {
            { Response::json({ { "display_name", "Ana" }, { "email", "a@x" }, { "product", "free" } }), "Ana", false },
            { Response::json({ { "display_name", "" }, { "product", "premium" } }), "", true },
            { Response::json(Json::object()), "Spotify", false },
            { Response::json(Json::array()), "Spotify", false },
            { Response::json({ { "error", "x" } }, 500), "", false },
            { Response::text("not json"), "", false },
        };
        for (const auto& c : cases) {
            spotify.on(
                "GET", "/v1/me", [&](const Request&) { return c.profile; }, true);
            auto start = value_of("spotify_login_start");
            std::string url = start["authorize_url"];
            raw_request(
                port_of(url), "GET /spotify/callback?code=c&state=" + query_param(url, "state") + " HTTP/1.1\r\n\r\n");
            auto r = poll_until_outcome();
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.name) << c.profile.body;
            auto creds = voice::load_creds();
            ASSERT_TRUE(creds);
            EXPECT_EQ(creds->premium, c.premium) << c.profile.body;
            // An empty refresh token is accepted, but it does not count as signed in.
            EXPECT_FALSE(value_of("spotify_status")["logged_in"].get<bool>());
        }
    }

    TEST_F(SpotifyTest, AccessTokenRenewal)
    {
        Json reply;
        int status = 200;
        spotify.on(
            "POST", "/api/token",
            [&](const Request&) { return status == 0 ? Response::text("oops", 400) : Response::json(reply, status); },
            true);
        EXPECT_EQ(error_of("spotify_access_token"), "not signed into Spotify");

        const std::uint64_t now = unix_now_secs();
        // A token is renewed once less than the margin is left. The clock may tick between
        // `now` and the check, so the fresh token keeps well over the margin; the stale one
        // stays stale whenever it is checked.
        ASSERT_TRUE(voice::store_creds({ "rt", "fresh", now + voice::kRefreshMarginSecs + 30, "Ana", true }));
        EXPECT_EQ(value_of("spotify_access_token"), "fresh");
        EXPECT_TRUE(spotify.requests().empty());

        ASSERT_TRUE(voice::store_creds({ "rt", "stale", now + voice::kRefreshMarginSecs, "Ana", true }));
        EXPECT_EQ(error_of("spotify_access_token"), "no Spotify Client ID");
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());

        struct Case {
            Json reply;
            std::uint64_t lifetime;
            std::string refresh_after;
        };
        const Case cases[] = {
            { { { "access_token", "a1" }, { "expires_in", 120 } }, 120, "rt" },
            { { { "access_token", "a2" } }, 3600, "rt" },
            { { { "access_token", "a3" }, { "expires_in", -5 } }, 3600, "rt" },
            { { { "access_token", "a4" }, { "expires_in", 1.5 } }, 3600, "rt" },
            { { { "access_token", "a5" }, { "refresh_token", "rt2" }, { "expires_in", 10 } }, 10, "rt2" },
        };
        for (const auto& c : cases) {
            ASSERT_TRUE(voice::store_creds({ "rt", "", 0, "Ana", true }));
            reply = c.reply;
            spotify.clear_requests();
            const std::uint64_t asked = unix_now_secs();
            EXPECT_EQ(value_of("spotify_access_token"), c.reply["access_token"]);
            const std::uint64_t answered = unix_now_secs();
            auto reqs = spotify.requests_to("/api/token");
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=rt&client_id=cid");
            auto creds = voice::load_creds();
            ASSERT_TRUE(creds);
            EXPECT_EQ(creds->refresh_token, c.refresh_after);
            EXPECT_GE(creds->expires_at, asked + c.lifetime);
            EXPECT_LE(creds->expires_at, answered + c.lifetime);
            EXPECT_EQ(creds->display_name, "Ana");
            EXPECT_TRUE(creds->premium);
        }

        // Refusals keep the stored record as it was.
        ASSERT_TRUE(voice::store_creds({ "rt", "", 0, "Ana", false }));
        const std::string before = voice::serialize_creds(*voice::load_creds());
        const std::pair<Json, std::string> refusals[] = {
            { { { "error", "invalid_grant" }, { "error_description", "Refresh token revoked" } },
                "Spotify: Refresh token revoked (HTTP 400)" },
            { { { "error", "invalid_client" } }, "Spotify: invalid_client (HTTP 400)" },
            { { { "error_description", 7 }, { "error", "x" } }, "Spotify: token request failed (HTTP 400)" },
        };
        status = 400;
        for (const auto& [r, text] : refusals) {
            reply = r;
            EXPECT_EQ(error_of("spotify_access_token"), text);
        }
        status = 0;
        EXPECT_EQ(error_of("spotify_access_token"), "Spotify: token request failed (HTTP 400)");
        status = 200;
        reply = { { "token_type", "Bearer" } };
        EXPECT_EQ(error_of("spotify_access_token"), "Spotify returned no access token");
        EXPECT_EQ(voice::serialize_creds(*voice::load_creds()), before);

        EXPECT_TRUE(value_of("spotify_logout").is_null());
        EXPECT_FALSE(voice::load_creds());
        EXPECT_TRUE(voice::spotify_client_id()); // the client id stays
    }

    TEST_F(SpotifyTest, StoredRecordAndClientIdReading)
    {
        const std::pair<std::string, bool> records[] = {
            { R"({"refresh_token":"r"})", true },
            { R"({"refresh_token":"r","access_token":"a","expires_at":5,"display_name":"n","premium":true,"x":1})",
                true },
            { R"({"access_token":"a"})", false },
            { R"({"refresh_token":"r","refresh_token":"s"})", false },
            { R"({"refresh_token":"r","expires_at":-1})", false },
            { R"({"refresh_token":"r","premium":"yes"})", false },
            { "not json", false },
        };
        for (const auto& [text, readable] : records)
            EXPECT_EQ(voice::parse_creds(text).has_value(), readable) << text;
        Creds c { "r", "a", 17, "N", true };
        EXPECT_EQ(voice::serialize_creds(c),
            R"({"refresh_token":"r","access_token":"a","expires_at":17,"display_name":"N","premium":true})");

        const std::pair<std::string, bool> files[] = {
            { R"({"client_id":" x "})", true },
            { R"({"client_id":7})", false },
            { R"({"client_id":"  "})", false },
            { "client_id", false },
        };
        for (const auto& [text, configured] : files) {
            std::ofstream(data_folder() / "spotify.json", std::ios::trunc) << text;
            EXPECT_EQ(value_of("spotify_status")["configured"].get<bool>(), configured) << text;
        }

        ASSERT_TRUE(voice::store_creds({ "rt", "", 0, "Ana", false }));
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", "cid" } }).is_null());
        EXPECT_TRUE(value_of("spotify_status")["logged_in"].get<bool>());
        ASSERT_TRUE(value_of("spotify_set_client_id", { { "clientId", " \u3000 " } }).is_null());
        EXPECT_EQ(read_file(data_folder() / "spotify.json").value_or(""), "{\"client_id\":\"\"}");
        auto status = value_of("spotify_status");
        EXPECT_FALSE(status["configured"].get<bool>());
        EXPECT_FALSE(status["logged_in"].get<bool>());
        EXPECT_EQ(status["redirect_uri"], "http://127.0.0.1:0/spotify/callback");
        voice::spotify_settings().redirect_port = 7739;
        EXPECT_EQ(value_of("spotify_status")["redirect_uri"], "http://127.0.0.1:7739/spotify/callback");
    }

    TEST(SpotifyEncoding, QueryEncodeAndChallenge)
    {
        EXPECT_EQ(voice::query_encode("a b:/~._-\xc3\xa9"), "a%20b%3A%2F~._-%C3%A9");
        // RFC 7636, appendix B.
        EXPECT_EQ(voice::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
        std::string v = voice::pkce_verifier();
        EXPECT_EQ(v.size(), 43u);
        EXPECT_EQ(
            v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    }

    // Only a redirect with this sign-in's state decides it, whatever else it says; repeated names
    // count with their last value, other names are ignored, values are decoded.
    TEST(SpotifyRedirect, OnlyThisSignInsStateDecides)
    {
        struct Case {
            std::string query;
            std::optional<voice::LoginOutcome> outcome;
        };
        const voice::LoginOutcome declined { false, "you declined the Spotify sign-in" };
        const Case cases[] = {
            { "code=c&state=s", voice::LoginOutcome { true, "c" } },
            { "state=no&code=c&state=s&x", voice::LoginOutcome { true, "c" } },
            { "code=%zz%41&state=%73", voice::LoginOutcome { true, "%zzA" } },
            { "code=&state=s", voice::LoginOutcome { true, "" } },
            { "error=access_denied&state=s", declined },
            { "state=s&error=access_denied&code=c", declined },
            { "error=busy&state=s", voice::LoginOutcome { false, "Spotify refused the sign-in (busy)" } },
            { "state=s", voice::LoginOutcome { false, "Spotify's redirect carried no code" } },
            { "error=access_denied", std::nullopt },
            { "error=access_denied&state=", std::nullopt },
            { "error=access_denied&state=S", std::nullopt },
            { "code=c", std::nullopt },
            { "code=c&state=s2", std::nullopt },
            { "code=c&state=s&state=no", std::nullopt },
            { "", std::nullopt },
        };
        for (const auto& c : cases) {
            auto got = voice::callback_outcome("/spotify/callback?" + c.query, "s");
            ASSERT_EQ(got.has_value(), c.outcome.has_value()) << c.query;
            if (got) {
                EXPECT_EQ(got->ok, c.outcome->ok) << c.query;
                EXPECT_EQ(got->code_or_message, c.outcome->code_or_message) << c.query;
            }
        }
    }

} // namespace
} // namespace qv::test
