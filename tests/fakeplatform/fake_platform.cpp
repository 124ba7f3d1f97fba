#include "fakeplatform/fake_platform.hpp"

#include "core/encode.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace qv::fake {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

    std::string lower(std::string s)
    {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    }

    bool path_matches(const std::string& pattern, const std::string& path)
    {
        if (!pattern.empty() && pattern.back() == '*')
            return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
        return pattern == path;
    }

    enum class RouteKind { Http, Ws, RefuseWs, StallWs };

    struct Route {
        RouteKind kind;
        std::string method; // "*" matches any
        std::string path;
        bool is_public = false;
        FakePlatform::Handler handler;
        FakePlatform::WsHandler ws_handler;
        int refuse_status = 0;
    };

    Request to_record(const http::request<http::string_body>& req)
    {
        Request r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        auto q = r.target.find('?');
        r.path = r.target.substr(0, q);
        if (q != std::string::npos)
            r.query = r.target.substr(q + 1);
        for (const auto& field : req) {
            auto name = lower(std::string(field.name_string()));
            auto [it, inserted] = r.headers.emplace(name, std::string(field.value()));
            if (!inserted)
                it->second += ", " + std::string(field.value());
        }
        r.body = req.body();
        return r;
    }

    // One accepted WebSocket, driven on its strand; the handler's thread blocks on futures.
    class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession> {
    public:
        WsSession(websocket::stream<tcp::socket> ws, Request request)
            : m_ws(std::move(ws))
            , m_request(std::move(request))
        {
        }

        void start()
        {
            m_ws.read_message_max(256 * 1024 * 1024);
            net::post(m_ws.get_executor(), [self = shared_from_this()] { self->read_next(); });
        }

        void send_text(const std::string& text) override { send(Out::Text, text, 0); }
        void send_binary(const std::string& bytes) override { send(Out::Binary, bytes, 0); }
        void close(int code, const std::string& reason) override { send(Out::Close, reason, code); }

        std::optional<std::string> receive(std::chrono::milliseconds timeout) override
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, timeout, [&] { return !m_inbox.empty() || m_read_done; });
            if (m_inbox.empty())
                return std::nullopt;
            auto [binary, text] = std::move(m_inbox.front());
            m_inbox.pop_front();
            m_last_binary = binary;
            return std::move(text);
        }

        const Request& request() const override { return m_request; }

        std::optional<int> peer_close_code() const override
        {
            std::lock_guard lock(m_mutex);
            return m_peer_close;
        }

        bool closed() const override
        {
            std::lock_guard lock(m_mutex);
            return m_read_done;
        }

        bool last_was_binary() const override
        {
            std::lock_guard lock(m_mutex);
            return m_last_binary;
        }

        // After the handler returned: close politely, give the peer a moment, then cut.
        void finish()
        {
            close(1000, "");
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait_for(lock, std::chrono::seconds(2), [&] { return m_read_done; });
            }
            std::promise<void> done;
            auto f = done.get_future();
            net::post(m_ws.get_executor(), [self = shared_from_this(), &done] {
                beast::error_code ec;
                self->m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
                self->m_ws.next_layer().close(ec);
                done.set_value();
            });
            f.wait();
        }

    private:
        struct Out {
            enum Kind { Text, Binary, Close } kind;
            std::string data;
            int code = 0;
            std::promise<void> done;
        };

        void send(Out::Kind kind, const std::string& data, int code)
        {
            auto out = std::make_shared<Out>();
            out->kind = kind;
            out->data = data;
            out->code = code;
            auto f = out->done.get_future();
            net::post(m_ws.get_executor(), [self = shared_from_this(), out] {
                self->m_outbox.push_back(out);
                if (!self->m_writing)
                    self->write_next();
            });
            f.wait();
        }

        void write_next()
        {
            while (!m_outbox.empty()) {
                auto out = m_outbox.front();
                if (out->kind == Out::Close && (m_close_sent || !m_ws.is_open())) {
                    m_outbox.pop_front();
                    out->done.set_value();
                    continue;
                }
                if (out->kind != Out::Close && (m_close_sent || !m_ws.is_open())) {
                    m_outbox.pop_front();
                    out->done.set_value();
                    continue;
                }
                m_writing = true;
                auto complete = [self = shared_from_this(), out](beast::error_code, std::size_t = 0) {
                    self->m_outbox.pop_front();
                    self->m_writing = false;
                    out->done.set_value();
                    self->write_next();
                };
                if (out->kind == Out::Close) {
                    m_close_sent = true;
                    websocket::close_reason reason(static_cast<std::uint16_t>(out->code));
                    reason.reason = out->data;
                    m_ws.async_close(reason, [complete](beast::error_code ec) { complete(ec); });
                } else {
                    m_ws.text(out->kind == Out::Text);
                    m_ws.async_write(net::buffer(out->data), complete);
                }
                return;
            }
        }

        void read_next()
        {
            m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                std::lock_guard lock(self->m_mutex);
                if (ec) {
                    if (ec == websocket::error::closed)
                        self->m_peer_close = static_cast<int>(self->m_ws.reason().code);
                    self->m_read_done = true;
                    self->m_cv.notify_all();
                    return;
                }
                self->m_inbox.emplace_back(!self->m_ws.got_text(), beast::buffers_to_string(self->m_buffer.data()));
                self->m_buffer.consume(self->m_buffer.size());
                self->m_cv.notify_all();
                self->read_next();
            });
        }

        websocket::stream<tcp::socket> m_ws;
        Request m_request;
        beast::flat_buffer m_buffer;

        mutable std::mutex m_mutex;
        std::condition_variable m_cv;
        std::deque<std::pair<bool, std::string>> m_inbox;
        bool m_read_done = false;
        bool m_last_binary = false;
        std::optional<int> m_peer_close;

        // Strand only.
        std::deque<std::shared_ptr<Out>> m_outbox;
        bool m_writing = false;
        bool m_close_sent = false;
    };

} // namespace

std::optional<std::string> Request::header(const std::string& lower_name) const
{
    auto it = headers.find(lower_name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

Json Request::json() const { return parse_json_lenient(body).value_or(Json(nullptr)); }

std::string Request::query_param(const std::string& key) const
{
    for (auto& [name, value] : form_fields(query))
        if (name == key)
            return std::move(value);
    return {};
}

Response Response::json(const Json& j, int status)
{
    Response r;
    r.status = status;
    r.body = dump_json(j);
    return r;
}

Response Response::endless(std::string piece, std::chrono::milliseconds pause, int status)
{
    Response r = text(std::move(piece), status, "application/octet-stream");
    r.chunked = true;
    r.chunk_size = r.body.size();
    r.chunk_delay = pause;
    r.repeat = 0;
    return r;
}

Response Response::text(std::string body, int status, std::string content_type)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

struct FakePlatform::Impl {
    net::io_context ioc;
    net::executor_work_guard<net::io_context::executor_type> work { ioc.get_executor() };
    tcp::acceptor acceptor { ioc };
    std::vector<std::thread> io_threads;
    unsigned short port = 0;

    mutable std::mutex mutex; // routes, token, records
    mutable std::condition_variable records_cv;
    std::string token;
    std::vector<Route> routes;
    std::vector<Request> records;

    // Stopping releases hanging and delayed answers.
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    bool stopping = false;

    // Live connections: their sockets are shut down at stop; threads are joined.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex conn_mutex;
    std::map<std::uint64_t, int> live_fds;
    std::uint64_t next_id = 0;
    std::vector<Connection> connections;
    bool stopped = false;

    bool is_stopping()
    {
        std::lock_guard lock(stop_mutex);
        return stopping;
    }

    // Sleeps for d; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds d)
    {
        std::unique_lock lock(stop_mutex);
        return !stop_cv.wait_for(lock, d, [&] { return stopping; });
    }

    // Hanging answers end (without an answer) when the server stops or hanging ones are released.
    std::uint64_t released = 0;

    void wait_for_stop()
    {
        std::unique_lock lock(stop_mutex);
        auto seen = released;
        stop_cv.wait(lock, [&] { return stopping || released != seen; });
    }

    void accept_next()
    {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (ec)
                return; // acceptor closed
            std::lock_guard lock(conn_mutex);
            if (stopped)
                return;
            std::erase_if(connections, [](Connection& c) {
                if (!c.done->load())
                    return false;
                c.thread.join();
                return true;
            });
            auto id = next_id++;
            live_fds[id] = socket.native_handle();
            auto done = std::make_shared<std::atomic<bool>>(false);
            connections.push_back({ std::thread([this, id, done, s = std::move(socket)]() mutable {
                                       serve(id, std::move(s));
                                       done->store(true);
                                   }),
                done });
            accept_next();
        });
    }

    void forget(std::uint64_t id)
    {
        std::lock_guard lock(conn_mutex);
        live_fds.erase(id);
    }

    void record(const Request& r)
    {
        std::lock_guard lock(mutex);
        records.push_back(r);
        records_cv.notify_all();
    }

    const Route* find_route(const Request& r, bool websocket) const
    {
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (websocket != (it->kind != RouteKind::Http))
                continue;
            if (!websocket && it->method != "*" && it->method != r.method)
                continue;
            if (path_matches(it->path, r.path))
                return &*it;
        }
        return nullptr;
    }

    Response answer(const Request& r)
    {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            const Route* route = find_route(r, false);
            if (!route)
                return Response::json({ { "error", "not found" } }, 404);
            auto h = r.header("authorization");
            if (!route->is_public && !(h && *h == "Bearer " + token))
                return Response::json({ { "error", "unauthorized" } }, 401);
            handler = route->handler;
        }
        try {
            return handler(r);
        } catch (const std::exception& e) {
            return Response::json({ { "error", std::string("fake platform handler threw: ") + e.what() } }, 500);
        }
    }

    // Writes the answer; false when the connection must end.
    bool write_answer(tcp::socket& socket, const Request& r, const Response& res, bool keep_alive)
    {
        beast::error_code ec;
        auto prepare = [&](auto& msg) {
            msg.result(static_cast<unsigned>(res.status));
            msg.version(11);
            if (!res.content_type.empty())
                msg.set(http::field::content_type, res.content_type);
            for (const auto& [k, v] : res.headers)
                msg.insert(k, v);
            msg.keep_alive(keep_alive && !res.cut_after);
        };
        if (r.method == "HEAD") {
            http::response<http::empty_body> msg;
            prepare(msg);
            msg.content_length(res.body.size());
            http::response_serializer<http::empty_body> sr { msg };
            http::write_header(socket, sr, ec);
            return !ec && keep_alive;
        }
        const bool endless = res.repeat == 0 && !res.body.empty();
        const std::size_t rounds = endless ? 1 : res.repeat;
        if (res.chunked || endless) {
            http::response<http::empty_body> msg;
            prepare(msg);
            msg.chunked(true);
            http::response_serializer<http::empty_body> sr { msg };
            http::write_header(socket, sr, ec);
            std::size_t step = std::max<std::size_t>(res.chunk_size, 1);
            std::size_t sent = 0;
            for (std::size_t round = 0; !ec && (endless || round < rounds); ++round) {
                for (std::size_t at = 0; !ec && at < res.body.size(); at += step) {
                    if (sent > 0 && res.chunk_delay.count() > 0 && !pause(res.chunk_delay))
                        return false;
                    if (sent > 0 && res.before_chunk)
                        res.before_chunk(sent);
                    auto piece = std::string_view(res.body).substr(at, step);
                    net::write(socket, http::make_chunk(net::buffer(piece.data(), piece.size())), ec);
                    sent += piece.size();
                }
            }
            if (!ec)
                net::write(socket, http::make_chunk_last(), ec);
            return !ec && keep_alive;
        }
        if (rounds > 1) {
            http::response<http::empty_body> msg;
            prepare(msg);
            msg.content_length(res.body.size() * rounds);
            http::response_serializer<http::empty_body> sr { msg };
            http::write_header(socket, sr, ec);
            for (std::size_t round = 0; !ec && round < rounds; ++round)
                net::write(socket, net::buffer(res.body.data(), res.body.size()), ec);
            return !ec && keep_alive;
        }
        if (res.cut_after) {
            http::response<http::empty_body> msg;
            prepare(msg);
            msg.content_length(res.body.size());
            http::response_serializer<http::empty_body> sr { msg };
            http::write_header(socket, sr, ec);
            if (!ec)
                net::write(socket, net::buffer(res.body.data(), std::min(*res.cut_after, res.body.size())), ec);
            return false;
        }
        http::response<http::string_body> msg;
        prepare(msg);
        msg.body() = res.body;
        msg.prepare_payload();
        http::write(socket, msg, ec);
        return !ec && keep_alive;
    }

    void serve_websocket(std::uint64_t id, tcp::socket socket, http::request<http::string_body> req, const Request& r)
    {
        WsHandler handler;
        Response refusal;
        bool refuse = true;
        bool stall = false;
        {
            std::lock_guard lock(mutex);
            const Route* route = find_route(r, true);
            auto h = r.header("authorization");
            if (!route) {
                refusal = Response::json({ { "error", "not found" } }, 404);
            } else if (route->kind == RouteKind::RefuseWs) {
                refusal = Response::json({ { "error", "refused" } }, route->refuse_status);
            } else if (route->kind == RouteKind::StallWs) {
                stall = true;
            } else if (!route->is_public && !(h && *h == "Bearer " + token)) {
                refusal = Response::json({ { "error", "unauthorized" } }, 401);
            } else {
                handler = route->ws_handler;
                refuse = false;
            }
        }
        if (stall) {
            wait_for_stop();
            forget(id);
            beast::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        if (refuse) {
            write_answer(socket, r, refusal, false);
            forget(id);
            beast::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        websocket::stream<tcp::socket> ws(std::move(socket));
        beast::error_code ec;
        ws.accept(req, ec);
        if (ec) {
            forget(id);
            return;
        }
        auto session = std::make_shared<WsSession>(std::move(ws), r);
        session->start();
        try {
            handler(*session);
        } catch (...) {
        }
        forget(id);
        session->finish();
    }

    void serve(std::uint64_t id, tcp::socket socket)
    {
        beast::flat_buffer buffer;
        beast::error_code ec;
        while (true) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(boost::none);
            http::read_header(socket, buffer, parser, ec);
            if (ec)
                break;
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                net::write(socket, net::buffer(kContinue.data(), kContinue.size()), ec);
                if (ec)
                    break;
            }
            http::read(socket, buffer, parser, ec);
            if (ec)
                break;
            auto req = parser.release();
            Request r = to_record(req);
            record(r);
            if (websocket::is_upgrade(req)) {
                serve_websocket(id, std::move(socket), std::move(req), r);
                return;
            }
            Response res = answer(r);
            if (res.hang) {
                wait_for_stop();
                break;
            }
            if (res.delay.count() > 0 && !pause(res.delay))
                break;
            if (res.drop)
                break;
            if (!write_answer(socket, r, res, req.keep_alive()))
                break;
        }
        forget(id);
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }
};

FakePlatform::FakePlatform(std::string token)
    : FakePlatform(std::move(token), 0)
{
}

FakePlatform::FakePlatform(std::string token, unsigned short port)
    : m(std::make_unique<Impl>())
{
    m->token = std::move(token);
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    m->acceptor.open(endpoint.protocol());
    m->acceptor.set_option(net::socket_base::reuse_address(true));
    m->acceptor.bind(endpoint);
    m->acceptor.listen();
    m->port = m->acceptor.local_endpoint().port();
    m->accept_next();
    for (int i = 0; i < 2; ++i)
        m->io_threads.emplace_back([this] { m->ioc.run(); });
}

FakePlatform::~FakePlatform() { stop(); }

void FakePlatform::stop()
{
    {
        std::lock_guard lock(m->stop_mutex);
        if (m->stopping)
            return;
        m->stopping = true;
    }
    m->stop_cv.notify_all();
    {
        std::promise<void> closed;
        auto f = closed.get_future();
        net::post(m->acceptor.get_executor(), [&] {
            beast::error_code ec;
            m->acceptor.close(ec);
            closed.set_value();
        });
        f.wait();
    }
    std::vector<Impl::Connection> connections;
    {
        std::lock_guard lock(m->conn_mutex);
        m->stopped = true;
        for (auto& [id, fd] : m->live_fds)
            ::shutdown(fd, SHUT_RDWR);
        connections = std::move(m->connections);
    }
    for (auto& c : connections)
        c.thread.join();
    m->work.reset();
    m->ioc.stop();
    for (auto& t : m->io_threads)
        t.join();
    m->io_threads.clear();
}

std::string FakePlatform::base_url() const { return "http://127.0.0.1:" + std::to_string(m->port); }
std::string FakePlatform::ws_base_url() const { return "ws://127.0.0.1:" + std::to_string(m->port); }
unsigned short FakePlatform::port() const { return m->port; }

const std::string& FakePlatform::token() const
{
    std::lock_guard lock(m->mutex);
    return m->token;
}

void FakePlatform::set_token(std::string token)
{
    std::lock_guard lock(m->mutex);
    m->token = std::move(token);
}

void FakePlatform::on(const std::string& method, const std::string& path, Handler handler, bool is_public)
{
    std::lock_guard lock(m->mutex);
    m->routes.push_back({ RouteKind::Http, method, path, is_public, std::move(handler), {}, 0 });
}

void FakePlatform::reply(const std::string& method, const std::string& path, const Json& body, int status)
{
    auto response = Response::json(body, status);
    on(method, path, [response](const Request&) { return response; });
}

void FakePlatform::on_ws(const std::string& path, WsHandler handler, bool is_public)
{
    std::lock_guard lock(m->mutex);
    m->routes.push_back({ RouteKind::Ws, "GET", path, is_public, {}, std::move(handler), 0 });
}

void FakePlatform::refuse_ws(const std::string& path, int status)
{
    std::lock_guard lock(m->mutex);
    m->routes.push_back({ RouteKind::RefuseWs, "GET", path, true, {}, {}, status });
}

void FakePlatform::stall_ws(const std::string& path)
{
    std::lock_guard lock(m->mutex);
    m->routes.push_back({ RouteKind::StallWs, "GET", path, true, {}, {}, 0 });
}

void FakePlatform::release_hanging()
{
    std::lock_guard lock(m->stop_mutex);
    ++m->released;
    m->stop_cv.notify_all();
}

void FakePlatform::clear_routes()
{
    std::lock_guard lock(m->mutex);
    m->routes.clear();
}

std::vector<Request> FakePlatform::requests() const
{
    std::lock_guard lock(m->mutex);
    return m->records;
}

std::vector<Request> FakePlatform::requests_to(const std::string& path) const
{
    std::lock_guard lock(m->mutex);
    std::vector<Request> out;
    for (const auto& r : m->records) {
        if (path_matches(path, r.path))
            out.push_back(r);
    }
    return out;
}

bool FakePlatform::wait_for_requests(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m->mutex);
    return m->records_cv.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(m->records.begin(), m->records.end(), [&](const Request& r) {
            return path_matches(path, r.path);
        })) >= n;
    });
}

void FakePlatform::clear_requests()
{
    std::lock_guard lock(m->mutex);
    m->records.clear();
}

} // namespace qv::fake
