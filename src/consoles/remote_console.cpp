#include "consoles/remote_console.hpp"

#include "shell/console_output.hpp"
#include "core/fs.hpp"
#include "os/asio_sockets.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

namespace qv::conout {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

bool is_final_close_reason(std::string_view reason)
{
    for (auto r : kFinalCloseReasons)
        if (r == reason)
            return true;
    return false;
}

bool console_error_is_fatal(const Error& error)
{
    return !error.is(ErrorCode::ConnectFailed) && !error.is(ErrorCode::TimedOut);
}

std::string console_origin(std::string_view base_url)
{
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    return std::string(base_url);
}

std::string console_ws_url(const ConnectParams& p)
{
    auto base = console_origin(p.base_url);
    std::string ws_base;
    if (base.starts_with("https://"))
        ws_base = "wss://" + base.substr(8);
    else if (base.starts_with("http://"))
        ws_base = "ws://" + base.substr(7);
    else
        ws_base = base;
    auto url = ws_base + "/api/projects/" + url_encode(p.project) + "/" + p.kind + "?session=" + url_encode(p.session);
    if (p.fresh)
        url += "&fresh=1";
    if (p.kind == "console")
        url += "&cols=" + std::to_string(p.cols) + "&rows=" + std::to_string(p.rows);
    return url;
}

std::uint32_t backoff_jitter_ms(const RemoteTiming& timing)
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    if (ms < 0 || timing.jitter_modulo == 0)
        return 0;
    return static_cast<std::uint32_t>(ms % 1000) % timing.jitter_modulo;
}

namespace {

    struct ParsedUrl {
        bool tls = false;
        std::string host; // without brackets
        std::string port;
        std::string host_header;
        std::string target;
    };

    Result<ParsedUrl> parse_ws_url(const std::string& url)
    {
        ParsedUrl out;
        std::string_view rest;
        if (url.starts_with("wss://")) {
            out.tls = true;
            rest = std::string_view(url).substr(6);
        } else if (url.starts_with("ws://")) {
            rest = std::string_view(url).substr(5);
        } else if (url.find("://") == std::string::npos) {
            return fail("URL error: relative URL without a base");
        } else {
            return fail("URL error: unsupported URL scheme");
        }
        auto slash = rest.find_first_of("/?");
        auto authority = rest.substr(0, slash);
        out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        if (out.target.front() == '?')
            out.target.insert(0, "/");
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        std::string_view host = authority, port;
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos)
                return fail("URL error: invalid IPv6 address");
            host = authority.substr(1, close - 1);
            auto after = authority.substr(close + 1);
            if (after.starts_with(":"))
                port = after.substr(1);
        } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        if (host.empty())
            return fail("URL error: empty host");
        for (char c : port)
            if (c < '0' || c > '9')
                return fail("URL error: invalid port number");
        out.host = std::string(host);
        out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
        out.host_header = std::string(authority);
        return out;
    }

    bool valid_header_value(std::string_view v)
    {
        for (unsigned char c : v)
            if ((c < 32 && c != '\t') || c == 127)
                return false;
        return true;
    }

    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    struct WsConn {
        std::shared_ptr<ssl::context> tls;
        std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    };

    // A connection attempt that failed for now: the console tries again.
    Error connect_error(std::string_view text)
    {
        return Error(std::string(kConnectErrorPrefix) + std::string(text), ErrorCode::ConnectFailed);
    }

    std::string limit_text(std::chrono::milliseconds limit)
    {
        if (limit.count() % 1000 == 0)
            return std::to_string(limit.count() / 1000) + " s";
        return std::to_string(limit.count()) + " ms";
    }

    // A step the platform did not answer within its limit; retried like any passing failure.
    Error step_timeout(std::string_view what, std::chrono::milliseconds limit)
    {
        return Error(std::string(kConnectErrorPrefix) + std::string(what) + " within " + limit_text(limit),
            ErrorCode::TimedOut);
    }

    template<class Ws>
    awaitable<Result<void>> ws_handshake(Ws& ws, const ParsedUrl& url, const std::string& auth,
        const std::string& origin, std::chrono::milliseconds limit)
    {
        beast::get_lowest_layer(ws).expires_after(limit);
        ws.set_option(websocket::stream_base::decorator([auth, origin](websocket::request_type& req) {
            req.set(http::field::authorization, auth);
            req.set(http::field::origin, origin);
        }));
        websocket::response_type res;
        beast::error_code ec;
        co_await ws.async_handshake(res, url.host_header, url.target, redirect_error(use_awaitable, ec));
        if (ec == beast::error::timeout)
            co_return fail_with(step_timeout("the platform did not answer the WebSocket upgrade", limit));
        if (ec) {
            if (ec == websocket::error::upgrade_declined
                || (res.result_int() != 0 && res.result_int() != 101)) {
                std::string reason(res.reason());
                if (reason.empty())
                    reason = std::string(http::obsolete_reason(res.result()));
                auto refused = connect_error("HTTP error: " + std::to_string(res.result_int()) + " " + reason);
                // Not signed in, forbidden or no such console: asking again changes nothing.
                auto status = res.result_int();
                if (status == 401 || status == 403 || status == 404)
                    refused.code = ErrorCode::ConnectRefused;
                co_return fail_with(std::move(refused));
            }
            co_return fail_with(connect_error(ec.message()));
        }
        beast::get_lowest_layer(ws).expires_never();
        // Only our own close handshake gets a limit, so a silent server cannot keep a finished
        // console alive; reading stays unlimited.
        websocket::stream_base::timeout limits {};
        limits.handshake_timeout = std::chrono::seconds(5);
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws.set_option(limits);
        co_return Result<void> {};
    }

    // Tries each address in turn, on a socket opened close-on-exec for it; the last failure
    // when none answers. The limit covers all of them together.
    awaitable<beast::error_code> connect_cloexec(
        beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints, std::chrono::milliseconds limit)
    {
        beast::error_code ec = asio::error::host_not_found;
        stream.expires_after(limit);
        for (const auto& entry : endpoints) {
            beast::error_code ignored;
            stream.socket().close(ignored);
            os::open_cloexec(stream.socket(), entry.endpoint().protocol(), ec);
            if (ec)
                continue;
            co_await stream.async_connect(entry.endpoint(), redirect_error(use_awaitable, ec));
            if (!ec || ec == beast::error::timeout)
                break;
        }
        co_return ec;
    }

    Error tcp_error(const beast::error_code& ec, std::chrono::milliseconds limit)
    {
        if (ec == beast::error::timeout)
            return step_timeout("the platform did not accept the connection", limit);
        return connect_error(ec.message());
    }

    awaitable<Result<std::unique_ptr<WsConn>>> console_connect(ConnectParams p, std::chrono::milliseconds limit)
    {
        auto url_text = console_ws_url(p);
        auto url = parse_ws_url(url_text);
        if (!url)
            co_return tl::unexpected(url.error());
        auto auth = "Bearer " + p.token;
        auto origin = console_origin(p.base_url);
        if (!valid_header_value(auth) || !valid_header_value(origin))
            co_return fail(std::string(kHeaderValueError));

        auto ex = co_await asio::this_coro::executor;
        beast::error_code ec;
        // The resolver has no limit of its own: a timer cancels it.
        auto resolver = std::make_shared<tcp::resolver>(ex);
        auto fired = std::make_shared<bool>(false);
        asio::steady_timer watch(ex);
        watch.expires_after(limit);
        watch.async_wait([resolver, fired](beast::error_code e) {
            if (!e) {
                *fired = true;
                resolver->cancel();
            }
        });
        auto endpoints = co_await resolver->async_resolve(url->host, url->port, redirect_error(use_awaitable, ec));
        watch.cancel();
        if (ec && *fired)
            co_return fail_with(step_timeout("the platform's address (" + url->host + ") was not found", limit));
        if (ec)
            co_return fail_with(connect_error(ec.message()));

        auto conn = std::make_unique<WsConn>();
        if (!url->tls) {
            auto ws = std::make_unique<PlainWs>(ex);
            ec = co_await connect_cloexec(beast::get_lowest_layer(*ws), endpoints, limit);
            if (ec)
                co_return fail_with(tcp_error(ec, limit));
            beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), ec);
            auto shaken = co_await ws_handshake(*ws, *url, auth, origin, limit);
            if (!shaken)
                co_return tl::unexpected(shaken.error());
            conn->ws = std::move(ws);
            co_return conn;
        }

        conn->tls = std::make_shared<ssl::context>(ssl::context::tls_client);
        conn->tls->set_default_verify_paths(ec);
        conn->tls->set_verify_mode(ssl::verify_peer);
        auto ws = std::make_unique<TlsWs>(ex, *conn->tls);
        if (!SSL_set_tlsext_host_name(ws->next_layer().native_handle(), url->host.c_str()))
            co_return fail_with(connect_error("could not set the TLS server name"));
        ws->next_layer().set_verify_callback(ssl::host_name_verification(url->host));
        ec = co_await connect_cloexec(beast::get_lowest_layer(*ws), endpoints, limit);
        if (ec)
            co_return fail_with(tcp_error(ec, limit));
        beast::get_lowest_layer(*ws).expires_after(limit);
        co_await ws->next_layer().async_handshake(ssl::stream_base::client, redirect_error(use_awaitable, ec));
        if (ec == beast::error::timeout)
            co_return fail_with(step_timeout("the platform did not finish the TLS handshake", limit));
        if (ec)
            co_return fail_with(connect_error(ec.message()));
        auto shaken = co_await ws_handshake(*ws, *url, auth, origin, limit);
        if (!shaken)
            co_return tl::unexpected(shaken.error());
        conn->ws = std::move(ws);
        co_return conn;
    }

} // namespace

struct RemoteConsoleTask::State {
    std::mutex ioc_mutex; // guards the pointer: abort() may race with the task's end
    std::shared_ptr<asio::io_context> ioc = std::make_shared<asio::io_context>();
    std::unique_ptr<WsConn> conn;
    std::atomic<bool> aborted { false };
    const TaskControl* self = nullptr;

    App* app = nullptr;
    RemoteTiming timing;
    ConnectParams params;
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<Locked<PaneSize>> size;

    // The first connection's outcome, for the command that opened the console.
    std::mutex first_mutex;
    std::condition_variable first_cv;
    std::optional<FirstConnect> first;
    // Why the last attempt failed, told with the next "reconnecting".
    std::string last_failure;

    void settle_first(FirstConnect outcome)
    {
        {
            std::lock_guard lock(first_mutex);
            if (first)
                return;
            first = std::move(outcome);
        }
        first_cv.notify_all();
    }

    void status(const char* what, std::uint32_t attempt, std::string reason = {})
    {
        if (aborted)
            return;
        emit_console_status(*app, params.kind + "-status",
            ConsoleStatus { params.project, params.session, what, std::move(reason), attempt });
    }
};

namespace {

    using State = RemoteConsoleTask::State;

    // One connection's life: server frames to the output queue, outgoing messages and pings to
    // the server. Answers the end reason, or none when the outgoing channel has ended.
    template<class Ws>
    awaitable<std::optional<std::string>> run_session(State& st, Ws& ws)
    {
        auto ex = co_await asio::this_coro::executor;
        struct Shared {
            explicit Shared(asio::any_io_executor ex)
                : wake(ex)
                , ping(ex)
                , done(ex)
            {
            }
            bool ended = false;
            std::optional<std::string> reason;
            bool ping_due = false;
            int running = 0;
            asio::steady_timer wake, ping, done;
        };
        auto sh = std::make_shared<Shared>(ex);
        auto end = [sh, &ws](std::optional<std::string> reason) {
            if (sh->ended)
                return;
            sh->ended = true;
            sh->reason = std::move(reason);
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
            sh->wake.cancel();
            sh->ping.cancel();
        };
        auto finished = [sh] {
            if (--sh->running == 0)
                sh->done.cancel();
        };

        // The waker may run (and be the last holder of what it captures) on a command thread
        // after this task has ended, so it holds the session state only weakly: the timers must
        // never outlive the event loop they belong to.
        st.outbox->set_waker([weak = std::weak_ptr<Shared>(sh), ioc = st.ioc] {
            asio::post(*ioc, [weak] {
                if (auto s = weak.lock())
                    s->wake.cancel();
            });
        });

        auto reader = [&st, &ws, sh, end, finished]() -> awaitable<void> {
            for (;;) {
                beast::flat_buffer buffer;
                beast::error_code ec;
                co_await ws.async_read(buffer, redirect_error(use_awaitable, ec));
                if (ec) {
                    if (ec == websocket::error::closed) {
                        std::string why(ws.reason().reason.c_str());
                        end(why.empty() ? std::string("closed") : why);
                    } else if (ec == asio::error::eof || ec == http::error::end_of_stream) {
                        end(std::string("closed"));
                    } else {
                        end(ec.message());
                    }
                    break;
                }
                auto text = beast::buffers_to_string(buffer.data());
                if (!ws.got_text())
                    text = to_valid_utf8(text);
                if (!st.aborted)
                    conout_push(*st.app, kConsoleData, st.params.project, st.params.session, text);
            }
            finished();
        };

        auto writer = [&st, &ws, sh, end, finished]() -> awaitable<void> {
            beast::error_code ec;
            while (!sh->ended) {
                if (sh->ping_due) {
                    sh->ping_due = false;
                    co_await ws.async_ping({}, redirect_error(use_awaitable, ec));
                    if (ec) {
                        end(std::string("ping failed"));
                        break;
                    }
                    continue;
                }
                if (auto m = st.outbox->try_pop()) {
                    if (m->kind == OutMessage::Kind::Close) {
                        co_await ws.async_close(websocket::close_reason {}, redirect_error(use_awaitable, ec));
                    } else {
                        ws.text(true);
                        co_await ws.async_write(asio::buffer(m->text), redirect_error(use_awaitable, ec));
                    }
                    if (ec) {
                        end(std::string("send failed"));
                        break;
                    }
                    continue;
                }
                if (st.outbox->ended()) {
                    // Every sender is gone: the console has left the table. Say goodbye and end
                    // without a reason.
                    sh->ended = true;
                    sh->reason.reset();
                    sh->ping.cancel();
                    co_await ws.async_close(websocket::close_reason {}, redirect_error(use_awaitable, ec));
                    beast::get_lowest_layer(ws).socket().close(ec);
                    break;
                }
                sh->wake.expires_at(asio::steady_timer::time_point::max());
                co_await sh->wake.async_wait(redirect_error(use_awaitable, ec));
            }
            finished();
        };

        auto pinger = [sh, finished, period = st.timing.ping_period]() -> awaitable<void> {
            beast::error_code ec;
            while (!sh->ended) {
                sh->ping.expires_after(period);
                co_await sh->ping.async_wait(redirect_error(use_awaitable, ec));
                if (ec || sh->ended)
                    break;
                sh->ping_due = true;
                sh->wake.cancel();
            }
            finished();
        };

        sh->running = 3;
        asio::co_spawn(ex, reader(), asio::detached);
        asio::co_spawn(ex, writer(), asio::detached);
        asio::co_spawn(ex, pinger(), asio::detached);
        while (sh->running > 0) {
            beast::error_code ec;
            sh->done.expires_at(asio::steady_timer::time_point::max());
            co_await sh->done.async_wait(redirect_error(use_awaitable, ec));
        }
        st.outbox->set_waker(nullptr);
        co_return sh->reason;
    }

    // Reconnect: answers a connection, or the final reason.
    awaitable<Result<std::unique_ptr<WsConn>>> reconnect(State& st)
    {
        std::uint32_t attempt = 0;
        auto backoff = st.timing.initial_backoff;
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex);
        for (;;) {
            if (st.closed->load())
                co_return fail("closed");
            st.status("reconnecting", attempt, std::exchange(st.last_failure, {}));
            auto params = st.params;
            auto size = st.size->get();
            params.cols = size.cols;
            params.rows = size.rows;
            params.fresh = false;
            auto conn = co_await console_connect(params, st.timing.step_limit);
            if (conn) {
                st.status("connected", attempt);
                co_return conn;
            }
            if (console_error_is_fatal(conn.error()))
                co_return tl::unexpected(conn.error());
            st.last_failure = conn.error().message;
            ++attempt;
            beast::error_code ec;
            timer.expires_after(backoff + std::chrono::milliseconds(backoff_jitter_ms(st.timing)));
            co_await timer.async_wait(redirect_error(use_awaitable, ec));
            backoff = std::min(backoff * 2, st.timing.backoff_cap);
        }
    }

    void finish(State& st, const std::string& reason)
    {
        if (st.aborted)
            return;
        std::shared_ptr<ConsoleHandle> removed;
        {
            auto consoles = st.app->launcher.consoles.lock();
            ConsoleKey key { st.params.kind, st.params.project, st.params.session };
            auto it = consoles->find(key);
            // An entry that a later console_open put there belongs to a newer console: leave it.
            if (it != consoles->end() && it->second->task.get() == st.self) {
                removed = std::move(it->second);
                consoles->erase(it);
            }
        }
        removed.reset();
        emit_closed_after_output(*st.app, st.params.kind + "-closed", st.params.project, st.params.session, reason);
    }

    awaitable<void> socket_loop(std::shared_ptr<State> st)
    {
        // The first connection, with the page's `fresh`. A failure that is final ends the task
        // silently: its opener answers it and takes the console out of the table.
        {
            auto first = co_await console_connect(st->params, st->timing.step_limit);
            if (first) {
                st->conn = std::move(*first);
                st->settle_first(FirstConnect { FirstConnect::Outcome::Connected, {} });
            } else {
                bool fatal = console_error_is_fatal(first.error());
                if (!fatal)
                    st->last_failure = first.error().message;
                st->settle_first(FirstConnect { FirstConnect::Outcome::Failed, first.error() });
                if (fatal)
                    co_return;
            }
        }
        std::string final_reason;
        for (;;) {
            // An aborted task that is let finish its pending work (see start()) connects no more.
            if (st->aborted)
                co_return;
            if (!st->conn) {
                auto conn = co_await reconnect(*st);
                if (!conn) {
                    final_reason = conn.error().message;
                    break;
                }
                st->conn = std::move(*conn);
            }
            auto reason = co_await std::visit(
                [&](auto& ws) -> awaitable<std::optional<std::string>> { return run_session(*st, *ws); },
                st->conn->ws);
            st->conn.reset();
            if (!reason) {
                final_reason = "closed";
                break;
            }
            if (st->closed->load() || is_final_close_reason(*reason)) {
                final_reason = *reason;
                break;
            }
        }
        finish(*st, final_reason);
    }

} // namespace

RemoteConsoleTask::RemoteConsoleTask()
    : m_state(std::make_shared<State>())
{
    m_state->self = this;
}

RemoteConsoleTask::~RemoteConsoleTask() = default;

std::shared_ptr<RemoteConsoleTask> RemoteConsoleTask::create()
{
    return std::shared_ptr<RemoteConsoleTask>(new RemoteConsoleTask());
}

FirstConnect RemoteConsoleTask::await_first()
{
    auto& st = *m_state;
    std::unique_lock lock(st.first_mutex);
    st.first_cv.wait(lock, [&] { return st.first.has_value(); });
    return *st.first;
}

void RemoteConsoleTask::start(App& app, const ConnectParams& params, std::shared_ptr<Outbox> outbox,
    std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<Locked<PaneSize>> size)
{
    auto st = m_state;
    st->app = &app;
    st->timing = app.timings.get<RemoteTiming>();
    st->params = params;
    st->outbox = std::move(outbox);
    st->closed = std::move(closed);
    st->size = std::move(size);
    auto run = [st](const StopSignal& stop) {
        {
            // The application's exit ends the task like an abort: its event loop stops at once.
            auto waker = stop.on_stop([st] { RemoteConsoleTask::abort_state(*st); });
            try {
                asio::co_spawn(*st->ioc, socket_loop(st), asio::detached);
                st->ioc->run();
            } catch (...) {
                // A task that throws ends like an aborted one: silently.
            }
        }
        st->outbox->drop_receiver();
        // An aborted task stops in the middle of its work: the connection's socket is closed
        // here, so the platform sees the console go at once, and what was waiting on it (a read,
        // a close the stream keeps aside until that read ends) is let run to its end, so nothing
        // it holds (the stream among it) stays alive in a cycle. Then the connection and any
        // coroutine still suspended are released on this thread.
        if (st->conn) {
            std::visit(
                [](auto& ws) {
                    beast::error_code ignored;
                    beast::get_lowest_layer(*ws).socket().close(ignored);
                },
                st->conn->ws);
            try {
                st->ioc->restart();
                st->ioc->poll();
            } catch (...) {
            }
        }
        st->conn.reset();
        // Aborted (closed, replaced, the application's exit) before the first attempt ended.
        st->settle_first(FirstConnect {});
        std::shared_ptr<asio::io_context> ioc;
        {
            std::lock_guard lock(st->ioc_mutex);
            ioc = std::move(st->ioc);
        }
        ioc.reset();
    };
    if (!app.tasks.spawn(run)) {
        // The application is closing: the console never starts, and a send finds it gone.
        st->aborted = true;
        st->outbox->drop_receiver();
        st->conn.reset();
        st->settle_first(FirstConnect {});
    }
}

void RemoteConsoleTask::abort() { abort_state(*m_state); }

void RemoteConsoleTask::abort_state(State& st)
{
    st.aborted = true;
    std::lock_guard lock(st.ioc_mutex);
    if (st.ioc)
        st.ioc->stop();
}

} // namespace qv::conout
