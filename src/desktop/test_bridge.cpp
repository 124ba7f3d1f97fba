#include "desktop/test_bridge.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "desktop/assets.hpp"
#include "desktop/blob_store.hpp"
#include "desktop/file_serving.hpp"
#include "desktop/ipc.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/page_scripts.hpp"
#include "os/asio_sockets.hpp"
#include "shell/app.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cerrno>
#include <deque>
#include <set>
#include <thread>
#include <unistd.h>

namespace qv::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

    std::string query_param(std::string_view target, std::string_view key)
    {
        auto q = target.find('?');
        if (q == std::string_view::npos)
            return {};
        std::string_view rest = target.substr(q + 1);
        auto hash = rest.find('#');
        if (hash != std::string_view::npos)
            rest = rest.substr(0, hash);
        for (auto& [name, value] : form_fields(rest))
            if (name == key)
                return std::move(value);
        return {};
    }

    std::string path_of(std::string_view target)
    {
        auto cut = target.find_first_of("?#");
        return std::string(target.substr(0, cut));
    }

} // namespace

std::string inject_bridge_script(const std::string& html, const std::string& script)
{
    std::string tag = "<script>\n" + script + "\n</script>";
    // After the opening <head ...> tag, so it runs before any of the page's own scripts.
    std::string lower = html;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto pos = lower.find("<head");
    if (pos != std::string::npos && (pos + 5 < lower.size())
        && (lower[pos + 5] == '>' || std::isspace(static_cast<unsigned char>(lower[pos + 5])))) {
        auto end = lower.find('>', pos);
        if (end != std::string::npos)
            return html.substr(0, end + 1) + tag + html.substr(end + 1);
    }
    return tag + html;
}

// Posting into the bridge's loop from other threads; closed when the bridge stops, so late
// events and replies are dropped instead of reaching a loop that is gone.
struct PostGate {
    std::mutex mutex;
    asio::io_context* io = nullptr;
    template <class F> void post(F&& fn)
    {
        std::lock_guard lock(mutex);
        if (io)
            asio::post(*io, std::forward<F>(fn));
    }
    void close()
    {
        std::lock_guard lock(mutex);
        io = nullptr;
    }
};

struct TestBridge::Impl {
    App& app;
    IpcRouter& router;
    Capability capability;
    std::string token = secure_random_hex(32);
    std::string page_script;
    asio::io_context io;
    tcp::acceptor acceptor { io };
    std::thread thread;
    unsigned short port = 0;
    std::mutex subs_mutex;
    std::set<std::size_t> subscriptions;
    bool stopped = false;
    std::shared_ptr<PostGate> gate = std::make_shared<PostGate>();

    Impl(App& a, IpcRouter& r, Capability cap, std::string script)
        : app(a)
        , router(r)
        , capability(std::move(cap))
        , page_script(std::move(script))
    {
        gate->io = &io;
    }

    class Session;
    void accept();
    void serve_http(tcp::socket socket);
};

// One WebSocket window.
class TestBridge::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& bridge, websocket::stream<beast::tcp_stream> ws, std::string label)
        : m_bridge(bridge)
        , m_ws(std::move(ws))
        , m_label(std::move(label))
    {
    }

    void start(http::request<http::string_body> req)
    {
        std::weak_ptr<Session> weak = shared_from_this();
        auto gate = m_bridge.gate;
        m_sub = m_bridge.app.events.subscribe([weak, gate](const std::string& event, const OrderedJson& payload) {
            OrderedJson msg = OrderedJson::object();
            msg["event"] = event;
            msg["payload"] = payload;
            auto text = dump_json(msg);
            gate->post([weak, text = std::move(text)] {
                if (auto s = weak.lock())
                    s->send(text);
            });
        });
        {
            std::lock_guard lock(m_bridge.subs_mutex);
            m_bridge.subscriptions.insert(m_sub);
        }
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.read_message_max(64u << 20);
        auto self = shared_from_this();
        m_ws.async_accept(req, [self](beast::error_code ec) {
            if (ec)
                return self->close();
            self->m_open = true;
            self->flush();
            self->read();
        });
    }

    void send(std::string text)
    {
        if (m_closed)
            return;
        m_queue.push_back(std::move(text));
        flush();
    }

private:
    void read()
    {
        auto self = shared_from_this();
        m_ws.async_read(m_buffer, [self](beast::error_code ec, std::size_t) {
            if (ec)
                return self->close();
            std::string text = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            self->handle(text);
            self->read();
        });
    }

    void handle(const std::string& text)
    {
        auto msg = parse_json_lenient_ordered(text);
        if (!msg || !msg->is_object())
            return;
        if (msg->contains("emit")) {
            const OrderedJson& name = (*msg)["emit"];
            if (name.is_string() && !name.get<std::string>().empty()
                && acl_allows(m_bridge.capability, m_label, "plugin:event|emit"))
                m_bridge.app.emit(
                    name.get<std::string>(), msg->contains("payload") ? (*msg)["payload"] : OrderedJson());
            return;
        }
        if (!msg->contains("id"))
            return;
        OrderedJson id = (*msg)["id"];
        const OrderedJson& cmd = (*msg)["cmd"];
        if (!cmd.is_string()) {
            reply(id, PageReply { false, nullptr, "invalid message: no command name", {} });
            return;
        }
        OrderedJson args = msg->contains("args") ? (*msg)["args"] : OrderedJson::object();
        std::weak_ptr<Session> weak = shared_from_this();
        auto gate = m_bridge.gate;
        auto& router = m_bridge.router;
        run_on_main([&router, gate, weak, id, label = m_label, name = cmd.get<std::string>(), args]() mutable {
            router.invoke(label, name, std::move(args), [gate, weak, id](PageReply r) {
                gate->post([weak, id, r = std::move(r)] {
                    if (auto s = weak.lock())
                        s->reply(id, r);
                });
            });
        });
    }

    void reply(const OrderedJson& id, const PageReply& r)
    {
        OrderedJson out = OrderedJson::object();
        out["id"] = id;
        out["ok"] = r.ok;
        if (!r.ok)
            out["error"] = r.error;
        else if (!r.blob_id.empty())
            out["blob"] = std::string(BlobStore::kPathPrefix) + r.blob_id;
        else
            out["value"] = r.value;
        send(dump_json(out));
    }

    void flush()
    {
        if (!m_open || m_writing || m_queue.empty() || m_closed)
            return;
        m_writing = true;
        m_ws.text(true);
        auto self = shared_from_this();
        m_ws.async_write(asio::buffer(m_queue.front()), [self](beast::error_code ec, std::size_t) {
            self->m_writing = false;
            if (ec)
                return self->close();
            self->m_queue.pop_front();
            self->flush();
        });
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_bridge.app.events.unsubscribe(m_sub);
        std::lock_guard lock(m_bridge.subs_mutex);
        m_bridge.subscriptions.erase(m_sub);
    }

    Impl& m_bridge;
    websocket::stream<beast::tcp_stream> m_ws;
    std::string m_label;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;
    std::size_t m_sub = 0;
    bool m_open = false;
    bool m_writing = false;
    bool m_closed = false;
};

void TestBridge::Impl::accept()
{
    os::async_accept_cloexec(acceptor, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec != asio::error::operation_aborted && acceptor.is_open())
                accept();
            return;
        }
        serve_http(std::move(socket));
        accept();
    });
}

namespace {

    // A byte range of an open file as a response body, read piece by piece while it is sent.
    struct FileRangeBody {
        struct value_type {
            std::shared_ptr<UniqueFd> fd;
            std::uint64_t offset = 0;
            std::uint64_t length = 0;
        };

        static std::uint64_t size(const value_type& v) { return v.length; }

        class writer {
        public:
            using const_buffers_type = asio::const_buffer;

            template <bool isRequest, class Fields>
            writer(const http::header<isRequest, Fields>&, const value_type& body)
                : m_body(body)
                , m_pos(body.offset)
                , m_remaining(body.length)
            {
            }

            void init(beast::error_code& ec) { ec = {}; }

            boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec)
            {
                ec = {};
                if (m_remaining == 0)
                    return boost::none;
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof m_buffer, m_remaining));
                ssize_t n;
                do
                    n = ::pread(m_body.fd->get(), m_buffer, want, static_cast<off_t>(m_pos));
                while (n < 0 && errno == EINTR);
                if (n <= 0) {
                    // A read error, or a file that became shorter than its promised length.
                    ec = n < 0 ? beast::error_code(errno, boost::system::system_category())
                               : beast::error_code(http::error::partial_message);
                    return boost::none;
                }
                m_pos += static_cast<std::uint64_t>(n);
                m_remaining -= static_cast<std::uint64_t>(n);
                return std::make_pair(asio::const_buffer(m_buffer, static_cast<std::size_t>(n)), m_remaining > 0);
            }

        private:
            const value_type& m_body;
            std::uint64_t m_pos;
            std::uint64_t m_remaining;
            char m_buffer[64 * 1024];
        };
    };

    // One HTTP connection: assets, one-time blobs, local files, and the /ipc upgrade.
    class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
    public:
        HttpConnection(TestBridge::Impl& bridge, tcp::socket socket)
            : m_bridge(bridge)
            , m_stream(std::move(socket))
        {
        }
        void start() { read(); }

    private:
        void read()
        {
            m_req = {};
            m_stream.expires_after(std::chrono::seconds(60));
            auto self = shared_from_this();
            http::async_read(m_stream, m_buffer, m_req, [self](beast::error_code ec, std::size_t) {
                if (ec)
                    return;
                self->handle();
            });
        }

        void respond(http::status status, std::string body, const std::string& mime, bool keep)
        {
            auto res = std::make_shared<http::response<http::string_body>>(status, m_req.version());
            res->set(http::field::content_type, mime);
            res->set(http::field::cache_control, "no-store");
            bool head = m_req.method() == http::verb::head;
            res->content_length(body.size());
            if (!head)
                res->body() = std::move(body);
            res->keep_alive(keep && m_req.keep_alive());
            write_then_read(res);
        }

        void respond_file(ServedFile f)
        {
            if (!f.fd) {
                auto res = std::make_shared<http::response<http::string_body>>(
                    static_cast<http::status>(f.status), m_req.version());
                for (const auto& [name, value] : f.headers)
                    res->set(name, value);
                res->set(http::field::content_type, f.content_type);
                res->content_length(f.message.size());
                if (m_req.method() != http::verb::head)
                    res->body() = std::move(f.message);
                res->keep_alive(m_req.keep_alive());
                return write_then_read(res);
            }
            auto res
                = std::make_shared<http::response<FileRangeBody>>(static_cast<http::status>(f.status), m_req.version());
            for (const auto& [name, value] : f.headers)
                res->set(name, value);
            res->set(http::field::content_type, f.content_type);
            res->content_length(f.length);
            res->body().fd = std::make_shared<UniqueFd>(std::move(f.fd));
            res->body().offset = f.offset;
            // A HEAD answer tells the length and sends nothing.
            res->body().length = m_req.method() == http::verb::head ? 0 : f.length;
            res->keep_alive(m_req.keep_alive());
            write_then_read(res);
        }

        template <class Response> void write_then_read(std::shared_ptr<Response> res)
        {
            auto self = shared_from_this();
            http::async_write(m_stream, *res, [self, res](beast::error_code ec, std::size_t) {
                if (ec || !res->keep_alive()) {
                    beast::error_code ignored;
                    self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                self->read();
            });
        }

        void handle();

        TestBridge::Impl& m_bridge;
        beast::tcp_stream m_stream;
        beast::flat_buffer m_buffer;
        http::request<http::string_body> m_req;
    };

    void HttpConnection::handle()
    {
        std::string target(m_req.target());
        std::string path = path_of(target);
        bool token_ok = constant_time_equal(query_param(target, "token"), m_bridge.token);

        if (path == "/ipc") {
            if (!token_ok) {
                respond(http::status::forbidden, "forbidden\n", "text/plain", false);
                return;
            }
            if (!websocket::is_upgrade(m_req)) {
                respond(http::status::bad_request, "WebSocket only\n", "text/plain", false);
                return;
            }
            std::string label = query_param(target, "label");
            if (label.empty())
                label = "main";
            m_stream.expires_never();
            auto session = std::make_shared<TestBridge::Impl::Session>(
                m_bridge, websocket::stream<beast::tcp_stream>(std::move(m_stream)), label);
            session->start(std::move(m_req));
            return;
        }
        if (m_req.method() != http::verb::get && m_req.method() != http::verb::head) {
            respond(http::status::method_not_allowed, "method not allowed\n", "text/plain", true);
            return;
        }
        if (path == kFileAddressPath) {
            auto q = target.find('?');
            std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
            if (auto hash = query.find('#'); hash != std::string::npos)
                query.erase(hash);
            // Local files answer while other requests wait: a test's files are small and local.
            respond_file(serve_file(query, m_req[http::field::range], m_bridge.token));
            return;
        }
        if (path.rfind(BlobStore::kPathPrefix, 0) == 0) {
            if (!token_ok) {
                respond(http::status::forbidden, "forbidden\n", "text/plain", false);
                return;
            }
            auto bytes = m_bridge.router.blobs().take(path.substr(std::string_view(BlobStore::kPathPrefix).size()));
            if (!bytes) {
                respond(http::status::not_found, "asset not found: " + path + "\n", "text/plain", true);
                return;
            }
            respond(http::status::ok, std::move(*bytes), "application/octet-stream", true);
            return;
        }
        auto asset = load_asset(path);
        if (!asset) {
            respond(http::status::not_found, asset.error().message + "\n", "text/plain", true);
            return;
        }
        std::string body = std::move(asset->body);
        if (asset->key == "/index.html")
            body = inject_bridge_script(body, m_bridge.page_script);
        respond(http::status::ok, std::move(body), asset->mime, true);
    }

} // namespace

void TestBridge::Impl::serve_http(tcp::socket socket)
{
    std::make_shared<HttpConnection>(*this, std::move(socket))->start();
}

TestBridge::TestBridge(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

TestBridge::~TestBridge() { stop(); }

Result<std::unique_ptr<TestBridge>> TestBridge::start(
    App& app, IpcRouter& router, const Capability& capability, const std::string& file, std::string page_scripts)
{
    auto impl = std::make_unique<Impl>(app, router, capability, test_bridge_page_script() + page_scripts);
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    os::open_cloexec(impl->acceptor, ep.protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(ep, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("the test bridge cannot listen: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        for (;;) {
            try {
                raw->io.run();
                return;
            } catch (...) {
                // A failing handler must not end the bridge.
            }
        }
    });
    OrderedJson info = OrderedJson::object();
    info["port"] = impl->port;
    info["token"] = impl->token;
    auto written = write_file_atomic(file, dump_json(info), 0600);
    if (!written) {
        std::unique_ptr<TestBridge> tmp(new TestBridge(std::move(impl)));
        tmp->stop();
        return fail("the test bridge cannot write " + file + ": " + written.error().message);
    }
    return std::unique_ptr<TestBridge>(new TestBridge(std::move(impl)));
}

void TestBridge::stop()
{
    if (!m_impl || m_impl->stopped)
        return;
    m_impl->stopped = true;
    m_impl->gate->close();
    {
        std::lock_guard lock(m_impl->subs_mutex);
        for (auto id : m_impl->subscriptions)
            m_impl->app.events.unsubscribe(id);
        m_impl->subscriptions.clear();
    }
    asio::post(m_impl->io, [impl = m_impl.get()] {
        beast::error_code ec;
        impl->acceptor.close(ec);
    });
    m_impl->io.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

unsigned short TestBridge::port() const { return m_impl->port; }
const std::string& TestBridge::token() const { return m_impl->token; }

} // namespace qv::desktop
