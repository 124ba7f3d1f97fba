#include "fakeplatform/fake_platform.hpp"
#include "shell/http.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <future>

using namespace qv;
using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

Result<HttpResponse> send(const fake::FakePlatform& p, const std::string& method, const std::string& target,
    std::optional<std::string> token = std::nullopt)
{
    HttpRequest r;
    r.method = method;
    r.url = p.base_url() + target;
    r.bearer = std::move(token);
    r.timeout = 5s;
    return http_send(r);
}

// A plain WebSocket client; handshake failures surface as the status the server answered.
struct WsClient {
    net::io_context ioc;
    websocket::stream<net::ip::tcp::socket> ws { ioc };

    int connect(const fake::FakePlatform& p, const std::string& target, const std::string& token)
    {
        ws.next_layer().connect({ net::ip::make_address("127.0.0.1"), p.port() });
        ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
            if (!token.empty())
                req.set(beast::http::field::authorization, "Bearer " + token);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, "127.0.0.1", target, ec);
        return static_cast<int>(res.result_int());
    }
};

} // namespace

TEST(FakePlatform, RoutesTokenAndRecord)
{
    fake::FakePlatform p("secret");
    p.reply("GET", "/api/a", { { "v", 1 } });
    p.reply("GET", "/api/a", { { "v", 2 } }); // later routes win
    p.reply("*", "/api/files/*", { { "v", "prefix" } });
    p.on(
        "GET", "/open", [](const fake::Request& r) { return fake::Response::text(r.query_param("q")); }, true);

    struct Case {
        const char* method;
        const char* target;
        std::optional<std::string> token;
        int status;
        const char* body;
    };
    const Case cases[] = {
        { "GET", "/api/a", "secret", 200, R"({"v":2})" },
        { "GET", "/api/a", std::nullopt, 401, R"({"error":"unauthorized"})" },
        { "GET", "/api/a", "wrong", 401, R"({"error":"unauthorized"})" },
        { "POST", "/api/a", "secret", 404, R"({"error":"not found"})" },
        { "DELETE", "/api/files/x/y", "secret", 200, R"({"v":"prefix"})" },
        { "GET", "/nowhere", "secret", 404, R"({"error":"not found"})" },
        { "GET", "/open?q=a+b%21", std::nullopt, 200, "a b!" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto res = send(p, c.method, c.target, c.token);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
    }
    // Refused requests are recorded too.
    EXPECT_EQ(p.requests().size(), std::size(cases));
    EXPECT_EQ(p.requests_to("/api/a").size(), 4u);
    EXPECT_EQ(p.requests_to("/api/files/*").size(), 1u);
    EXPECT_EQ(p.requests_to("/open").at(0).query, "q=a+b%21");
    p.clear_requests();
    EXPECT_TRUE(p.requests().empty());
    p.clear_routes();
    EXPECT_EQ(send(p, "GET", "/api/a", "secret")->status, 404);
}

TEST(FakePlatform, HangIsReleasedWhenTheServerStops)
{
    auto p = std::make_unique<fake::FakePlatform>();
    fake::Response hang;
    hang.hang = true;
    p->on(
        "GET", "/hang", [hang](const fake::Request&) { return hang; }, true);
    auto pending = std::async(std::launch::async, [&, url = p->base_url() + "/hang"] {
        HttpRequest r;
        r.url = url;
        return http_send(r);
    });
    ASSERT_TRUE(p->wait_for_requests("/hang", 1));
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
    auto url = p->base_url() + "/hang";
    p.reset();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    auto res = pending.get();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, send_error_text(url));
}

TEST(FakePlatform, WebSocketMessagesAndClose)
{
    fake::FakePlatform p("secret");
    std::promise<std::optional<int>> peer_close;
    p.on_ws("/ws/echo", [&](fake::WsConnection& c) {
        EXPECT_EQ(c.request().path, "/ws/echo");
        while (auto m = c.receive(5s)) {
            if (*m == "bye") {
                c.close(4001, "enough");
                break;
            }
            c.last_was_binary() ? c.send_binary(*m) : c.send_text("echo:" + *m);
        }
        peer_close.set_value(c.peer_close_code());
    });
    p.refuse_ws("/ws/busy", 502);

    WsClient client;
    ASSERT_EQ(client.connect(p, "/ws/echo?x=1", "secret"), 101);
    beast::flat_buffer buf;
    client.ws.text(true);
    client.ws.write(net::buffer(std::string("hi")));
    client.ws.read(buf);
    EXPECT_TRUE(client.ws.got_text());
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "echo:hi");
    buf.consume(buf.size());
    client.ws.ping({});
    client.ws.binary(true);
    client.ws.write(net::buffer(std::string("\x00\x01\xff", 3)));
    client.ws.read(buf);
    EXPECT_TRUE(client.ws.got_binary());
    EXPECT_EQ(beast::buffers_to_string(buf.data()), std::string("\x00\x01\xff", 3));
    buf.consume(buf.size());
    client.ws.text(true);
    client.ws.write(net::buffer(std::string("bye")));
    beast::error_code ec;
    client.ws.read(buf, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(client.ws.reason().code, 4001);
    EXPECT_EQ(std::string(client.ws.reason().reason.c_str()), "enough");
    auto f = peer_close.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    f.get();

    WsClient unauthorized;
    EXPECT_EQ(unauthorized.connect(p, "/ws/echo", "wrong"), 401);
    WsClient busy;
    EXPECT_EQ(busy.connect(p, "/ws/busy", "secret"), 502);
    EXPECT_EQ(p.requests_to("/ws/*").size(), 3u);
}

TEST(FakePlatform, WebSocketHandlerSeesThePeerClose)
{
    fake::FakePlatform p;
    std::promise<std::optional<int>> seen;
    p.on_ws("/ws", [&](fake::WsConnection& c) {
        c.send_text("hello");
        auto m = c.receive(5s);
        EXPECT_TRUE(c.closed());
        seen.set_value(m ? std::optional<int>(-1) : c.peer_close_code());
    });
    WsClient client;
    ASSERT_EQ(client.connect(p, "/ws", p.token()), 101);
    beast::flat_buffer buf;
    client.ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "hello");
    client.ws.close(websocket::close_reason(4000));
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), 4000);
}
