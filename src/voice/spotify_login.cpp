#include "voice/spotify_login.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "shell/api.hpp"
#include "shell/http.hpp"
#include "voice/spotify.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::voice {

namespace {

    std::string base64url_unpadded(std::string_view bytes)
    {
        std::string out = base64_encode(bytes);
        while (!out.empty() && out.back() == '=')
            out.pop_back();
        for (char& c : out) {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
        return out;
    }

    struct OutcomeHolder {
        std::mutex mutex;
        std::optional<LoginOutcome> outcome;
    };

    // The link between a sign-in's listener task and whoever cancels it. The listener closes its
    // socket only under the lock, so a cancel's shutdown never reaches a reused descriptor.
    struct ListenerControl {
        std::mutex mutex;
        std::condition_variable closed_cv;
        std::atomic<bool> cancelled { false };
        bool closed = false;
        int fd = -1;
    };

    struct PendingLogin {
        std::string verifier;
        std::string client_id;
        std::string redirect_uri;
        std::shared_ptr<OutcomeHolder> outcome;
        std::shared_ptr<ListenerControl> listener;
    };

    struct PendingSlot {
        std::mutex mutex;
        std::optional<PendingLogin> pending;
    };

    PendingSlot& pending_slot()
    {
        static PendingSlot slot;
        return slot;
    }

    using Clock = std::chrono::steady_clock;

    void send_all(int fd, std::string_view data)
    {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // the browser went away; nothing to tell it
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Connections served at once; a newcomer beyond this ends one that has not sent its request
    // line (see make_room).
    constexpr std::size_t kMaxConnections = 32;
    // The listener hands a connection over only once it has sent something, or after about this
    // long: a browser sends its request right after connecting, so it comes in with it, while
    // connections that send nothing wait in the kernel instead of in the listener's table.
    constexpr int kDeferAcceptSeconds = 3;
    // The most of a request's head (its line and headers) that is read before it is answered.
    constexpr std::size_t kMaxRequestHead = 64 * 1024;

    // One browser connection: what it has sent so far and until when it may send the rest.
    struct Connection {
        UniqueFd fd;
        Clock::time_point deadline;
        std::string head;
        bool peer_done = false; // the peer has sent everything it will send
    };

    // The request line once it is complete; none before.
    std::optional<std::string_view> request_line(const Connection& c)
    {
        auto nl = c.head.find('\n');
        if (nl == std::string::npos)
            return std::nullopt;
        return std::string_view(c.head).substr(0, nl);
    }

    // Whether the head is in: the blank line after the headers has come, or nothing more will.
    bool head_complete(const Connection& c)
    {
        return c.peer_done || c.head.find("\n\r\n") != std::string::npos || c.head.find("\n\n") != std::string::npos
            || c.head.size() >= kMaxRequestHead;
    }

    // Reads what the connection has for us without waiting; false when it is to be dropped
    // unanswered (a read error, or a request line past the cap).
    bool read_available(Connection& c, const SpotifySettings& settings)
    {
        char buf[8192];
        while (!c.peer_done && c.head.size() < kMaxRequestHead) {
            ssize_t n = ::recv(c.fd.get(), buf, std::min(sizeof buf, kMaxRequestHead - c.head.size()), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            if (n == 0)
                c.peer_done = true;
            else
                c.head.append(buf, static_cast<std::size_t>(n));
            if (!request_line(c) && c.head.size() > settings.request_line_cap)
                return false;
        }
        return true;
    }

    // Closes a connection, first taking in what the peer already sent, so that the close does
    // not turn into a reset that could cost the browser the page it was just sent.
    void close_connection(Connection& c)
    {
        char buf[8192];
        std::size_t drained = 0;
        while (drained < kMaxRequestHead) {
            ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            drained += static_cast<std::size_t>(n);
        }
        ::shutdown(c.fd.get(), SHUT_WR);
        c.fd.reset();
    }

    constexpr const char* kSuccessPage = "Signed in. You can close this tab and go back to Quorvane.";
    constexpr const char* kFailurePage = "That sign-in did not complete. Go back to Quorvane and try again.";
    constexpr const char* kOtherPage = "Not this page.";

    void store_outcome(OutcomeHolder& holder, LoginOutcome outcome)
    {
        std::lock_guard lock(holder.mutex);
        holder.outcome = std::move(outcome);
    }

    // What a connection whose request line is in asked for: the sign-in's outcome, or none after
    // answering anything else (or nothing, for a line that is not a request). A redirect without
    // this sign-in's state is answered and changes nothing: the wait goes on.
    std::optional<LoginOutcome> answer(Connection& c, const std::string& state, const ListenerControl& control)
    {
        auto target = request_target(c.head);
        if (!target)
            return std::nullopt;
        if (target->rfind("/spotify/callback", 0) != 0) {
            send_all(c.fd.get(), callback_page_response(kOtherPage));
            return std::nullopt;
        }
        auto outcome = callback_outcome(*target, state);
        // A redirect that comes in while the sign-in is being cancelled is not told it worked:
        // nothing will be stored for it.
        if (control.cancelled.load())
            outcome = LoginOutcome { false, "" };
        send_all(c.fd.get(), callback_page_response(outcome && outcome->ok ? kSuccessPage : kFailurePage));
        return outcome;
    }

    // Answers the connection when its request line is in, and closes it.
    std::optional<LoginOutcome> finish(Connection& c, const std::string& state, const ListenerControl& control)
    {
        std::optional<LoginOutcome> outcome;
        if (request_line(c))
            outcome = answer(c, state, control);
        close_connection(c);
        return outcome;
    }

    // Makes room for a newcomer: ends the oldest connection that has sent nothing (else the
    // oldest), after a last look at what it has sent meanwhile, so that a request whose line has
    // come in is answered rather than dropped; answers that one's outcome.
    std::optional<LoginOutcome> make_room(std::deque<Connection>& conns, const std::string& state,
        const SpotifySettings& settings, const ListenerControl& control)
    {
        auto silent = [](const Connection& c) { return c.head.empty() && !c.peer_done; };
        for (;;) {
            auto victim = std::find_if(conns.begin(), conns.end(), silent);
            bool any_silent = victim != conns.end();
            if (!any_silent)
                victim = conns.begin();
            bool intact = read_available(*victim, settings);
            if (intact && any_silent && !silent(*victim) && !request_line(*victim))
                continue; // it has begun its request: no longer the silent one to go
            std::optional<LoginOutcome> outcome;
            if (intact)
                outcome = finish(*victim, state, control);
            else
                close_connection(*victim);
            conns.erase(victim);
            return outcome;
        }
    }

    // Waits for the redirect; nullopt when accepting failed (no outcome is stored then).
    // Connections are served side by side, each within its own time limit, so an idle or slow
    // one never holds back the browser's redirect.
    std::optional<LoginOutcome> await_redirect(const UniqueFd& listener, const std::string& state,
        const SpotifySettings& settings, const ListenerControl& control, const StopSignal& stop)
    {
        const auto deadline = Clock::now() + settings.listener_deadline;
        // The application's exit wakes the wait: accepting fails from then on.
        auto waker = stop.on_stop([fd = listener.get()] { ::shutdown(fd, SHUT_RDWR); });
        // A connection the peer gave up on between the wake-up and the accept must not block it.
        int flags = ::fcntl(listener.get(), F_GETFL);
        if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
            return std::nullopt;
        std::deque<Connection> conns; // oldest first
        while (true) {
            if (stop.stop_requested() || control.cancelled.load())
                return std::nullopt;
            auto now = Clock::now();
            if (now >= deadline)
                return LoginOutcome { false, "that sign-in took too long" };

            // Connections past their own limit: answered when their request line is in (the
            // headers never finished), dropped otherwise.
            for (auto it = conns.begin(); it != conns.end();) {
                if (now < it->deadline) {
                    ++it;
                    continue;
                }
                if (auto outcome = finish(*it, state, control))
                    return outcome;
                it = conns.erase(it);
            }

            auto wake = deadline;
            for (auto& c : conns)
                wake = std::min(wake, c.deadline);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
            std::vector<pollfd> fds;
            fds.push_back({ listener.get(), POLLIN, 0 });
            for (auto& c : conns)
                fds.push_back({ c.fd.get(), POLLIN, 0 });
            int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
            if (r < 0 && errno != EINTR)
                return std::nullopt;
            if (r <= 0)
                continue;

            // Connections with something to read, before the newcomers shift the list.
            std::size_t i = 1;
            for (auto it = conns.begin(); it != conns.end(); ++i) {
                if (fds[i].revents == 0) {
                    ++it;
                    continue;
                }
                bool keep = read_available(*it, settings);
                if (keep && !(head_complete(*it) && request_line(*it)) && !it->peer_done) {
                    ++it;
                    continue;
                }
                // A read error, or a peer that ended before its request line did, is dropped
                // unanswered.
                std::optional<LoginOutcome> outcome;
                if (keep)
                    outcome = finish(*it, state, control);
                else
                    close_connection(*it);
                if (outcome)
                    return outcome;
                it = conns.erase(it);
            }

            if (fds[0].revents) {
                for (;;) {
                    int conn_fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
                    if (conn_fd < 0) {
                        if (errno == EINTR || errno == ECONNABORTED)
                            continue;
                        if (errno == EAGAIN || errno == EWOULDBLOCK)
                            break;
                        return std::nullopt;
                    }
                    if (conns.size() >= kMaxConnections) {
                        if (auto outcome = make_room(conns, state, settings, control))
                            return outcome;
                    }
                    conns.push_back(Connection { UniqueFd(conn_fd), Clock::now() + settings.request_line_timeout, {} });
                }
            }
        }
    }

    // The listener task of one sign-in. The port is given back before the outcome is
    // published, so a sign-in started after this one's outcome was seen can listen at once.
    void serve_spotify_callback(UniqueFd& listener, const std::string& state, OutcomeHolder& holder,
        const SpotifySettings& settings, ListenerControl& control, const StopSignal& stop)
    {
        std::optional<LoginOutcome> outcome = await_redirect(listener, state, settings, control, stop);
        {
            std::lock_guard lock(control.mutex);
            listener.reset();
            control.closed = true;
        }
        control.closed_cv.notify_all();
        if (outcome)
            store_outcome(holder, std::move(*outcome));
    }

    // The signed-in person's name from the profile, "" when it cannot be read.
    void read_profile(const std::string& access_token, Creds& creds)
    {
        HttpRequest request;
        request.url = spotify_settings().api_url + "/v1/me";
        request.bearer = access_token;
        auto response = http_send(request);
        if (!response || !response->ok())
            return;
        auto profile = parse_json_strict(response->body);
        if (!profile)
            return;
        creds.display_name = "Spotify";
        if (!profile->is_object())
            return;
        if (auto name = profile->find("display_name"); name != profile->end() && name->is_string())
            creds.display_name = name->get<std::string>();
        else if (auto email = profile->find("email"); email != profile->end() && email->is_string())
            creds.display_name = email->get<std::string>();
        auto product = profile->find("product");
        creds.premium = product != profile->end() && product->is_string() && *product == "premium";
    }

} // namespace

std::string query_encode(std::string_view value) { return percent_encode(value, "-._~"); }

std::string pkce_verifier() { return base64url_unpadded(secure_random_bytes(32)); }

std::string pkce_challenge(std::string_view verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string authorize_url(const std::string& accounts_url, const std::string& client_id,
    const std::string& redirect_uri, const std::string& challenge, const std::string& state)
{
    return accounts_url + "/authorize?client_id=" + query_encode(client_id)
        + "&response_type=code&redirect_uri=" + query_encode(redirect_uri) + "&scope=" + query_encode(kSpotifyScope)
        + "&code_challenge_method=S256&code_challenge=" + query_encode(challenge) + "&state=" + query_encode(state);
}

std::string callback_page_response(std::string_view message)
{
    std::string page = "<!doctype html><meta charset=utf-8><title>Quorvane</title>"
                       "<body style=\"font:16px system-ui;background:#0f1115;color:#e6e8ee;display:flex;"
                       "align-items:center;justify-content:center;height:100vh;margin:0\"><p>";
    page += message;
    page += "</p>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size())
        + "\r\nConnection: close\r\n\r\n" + page;
}

Result<OrderedJson> spotify_login_start(TaskGroup& tasks, const std::function<void(const std::string&)>& open_url)
{
    std::optional<std::string> client_id = spotify_client_id();
    if (!client_id)
        return fail("no Spotify Client ID yet \u2014 add one in Settings \u2192 Spotify");
    SpotifySettings settings = spotify_settings();

    // A sign-in started while another waits (the tile's and Settings' at once) takes over: the
    // waiting one's listener goes first, answering a redirect that still reaches it as not
    // completed, so the port is free for this one. Starts come one at a time, so two of them
    // cannot both find the port free and then race for it.
    static std::mutex starting;
    std::lock_guard one_start(starting);
    spotify_login_cancel();

    auto listen_error = [&](int err) {
        return fail("could not listen on 127.0.0.1:" + std::to_string(settings.redirect_port)
            + " for Spotify's redirect (" + os_error_text(err) + ")");
    };
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        return listen_error(errno);
    // A sign-in retried right after the last one must not wait for old connections to leave
    // TIME_WAIT; a listener that still runs keeps the port, since reuse does not allow two.
    int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(settings.redirect_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listener.get(), SOMAXCONN) != 0)
        return listen_error(errno);
    ::setsockopt(listener.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds, sizeof kDeferAcceptSeconds);
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string redirect_uri = spotify_redirect_uri(ntohs(addr.sin_port));

    std::string verifier = pkce_verifier();
    std::string state = pkce_verifier();
    auto holder = std::make_shared<OutcomeHolder>();
    auto control = std::make_shared<ListenerControl>();
    control->fd = listener.get();
    auto shared_listener = std::make_shared<UniqueFd>(std::move(listener));
    if (!tasks.spawn([shared_listener, state, holder, settings, control](const StopSignal& stop) {
            serve_spotify_callback(*shared_listener, state, *holder, settings, *control, stop);
        }))
        return fail("the application is closing");

    std::string url = authorize_url(settings.accounts_url, *client_id, redirect_uri, pkce_challenge(verifier), state);
    {
        std::lock_guard lock(pending_slot().mutex);
        pending_slot().pending = PendingLogin { std::move(verifier), *client_id, redirect_uri, holder, control };
    }
    open_url(url);
    OrderedJson answer = OrderedJson::object();
    answer["authorize_url"] = url;
    return answer;
}

Result<Json> spotify_login_poll()
{
    std::optional<LoginOutcome> outcome;
    std::string verifier, client_id, redirect_uri;
    {
        std::lock_guard lock(pending_slot().mutex);
        auto& pending = pending_slot().pending;
        if (!pending)
            return fail("no Spotify sign-in in progress");
        {
            std::lock_guard inner(pending->outcome->mutex);
            outcome = std::exchange(pending->outcome->outcome, std::nullopt);
        }
        verifier = pending->verifier;
        client_id = pending->client_id;
        redirect_uri = pending->redirect_uri;
        if (outcome)
            pending.reset();
    }
    if (!outcome)
        return Json(nullptr);
    if (!outcome->ok)
        return fail(outcome->code_or_message);

    Json reply
        = TRY(spotify_token_request({ { "grant_type", "authorization_code" }, { "code", outcome->code_or_message },
            { "redirect_uri", redirect_uri }, { "client_id", client_id }, { "code_verifier", verifier } }));
    auto refresh = reply.is_object() ? reply.find("refresh_token") : reply.end();
    if (!reply.is_object() || refresh == reply.end() || !refresh->is_string())
        return fail("Spotify returned no refresh token");
    Creds creds;
    creds.refresh_token = refresh->get<std::string>();
    if (auto access = reply.find("access_token"); access != reply.end() && access->is_string())
        creds.access_token = access->get<std::string>();
    creds.expires_at = unix_now_secs() + token_lifetime(reply);
    read_profile(creds.access_token, creds);
    TRYV(store_creds(creds));
    return Json(creds.display_name);
}

void spotify_login_cancel()
{
    std::shared_ptr<ListenerControl> control;
    {
        std::lock_guard lock(pending_slot().mutex);
        auto& pending = pending_slot().pending;
        if (pending)
            control = pending->listener;
        pending.reset();
    }
    if (!control)
        return;
    // The listener goes at once rather than holding the port until its deadline: a sign-in
    // started right after must be able to listen, and a late redirect must find nobody.
    std::unique_lock lock(control->mutex);
    control->cancelled = true;
    if (!control->closed)
        ::shutdown(control->fd, SHUT_RDWR);
    control->closed_cv.wait(lock, [&] { return control->closed; });
}

} // namespace qv::voice
