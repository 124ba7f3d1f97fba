#include "shell/http.hpp"

#include "core/pool.hpp"
#include "shell/curl_api.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace qv {
namespace {

    using Clock = std::chrono::steady_clock;

    void ensure_curl_initialised()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_api::global_init(CURL_GLOBAL_DEFAULT); });
    }

    struct EasyDeleter {
        void operator()(CURL* c) const { curl_api::easy_cleanup(c); }
    };
    using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

    struct SlistDeleter {
        void operator()(curl_slist* l) const { curl_api::slist_free_all(l); }
    };
    using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

    struct UrlDeleter {
        void operator()(CURLU* u) const { curl_api::url_cleanup(u); }
    };

    struct MimeDeleter {
        void operator()(curl_mime* m) const { curl_api::mime_free(m); }
    };
    using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;

    // Where a streamed body (or one multipart part) stands while libcurl reads it.
    struct SourceCursor {
        const BodySource* source = nullptr;
        std::uint64_t offset = 0;
    };

    size_t on_read(char* buffer, size_t size, size_t count, void* user)
    {
        auto& c = *static_cast<SourceCursor*>(user);
        const std::uint64_t end = c.source->size;
        if (c.offset >= end)
            return 0;
        std::size_t want = size * count;
        if (want > end - c.offset)
            want = static_cast<std::size_t>(end - c.offset);
        auto got = c.source->read ? c.source->read(c.offset, buffer, want) : std::nullopt;
        // Nothing left before the declared end means the source shrank: the body would not
        // match its announced length, so the transfer stops.
        if (!got || *got == 0 || *got > want)
            return CURL_READFUNC_ABORT;
        c.offset += *got;
        return *got;
    }

    int on_seek(void* user, curl_off_t offset, int origin)
    {
        auto& c = *static_cast<SourceCursor*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > c.source->size)
            return CURL_SEEKFUNC_CANTSEEK;
        c.offset = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    bool iequals(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    }

    std::string_view trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
            s.remove_suffix(1);
        return s;
    }

    bool is_redirect_status(long status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // Scheme, host and port of a URL, to tell whether a redirect leaves the origin.
    std::string origin_of(const std::string& url)
    {
        std::unique_ptr<CURLU, UrlDeleter> u(curl_api::url());
        if (!u || curl_api::url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
            return {};
        std::string out;
        for (auto part : { CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT }) {
            char* value = nullptr;
            if (curl_api::url_get(u.get(), part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value) {
                out += value;
                curl_api::free(value);
            }
            out += '|';
        }
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    // The absolute URL a Location value points to, relative to the URL that was asked;
    // nullopt when it is unusable.
    std::optional<std::string> resolve_location(const std::string& base, const std::string& location)
    {
        std::unique_ptr<CURLU, UrlDeleter> u(curl_api::url());
        if (!u || curl_api::url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
            || curl_api::url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
            return std::nullopt;
        char* out = nullptr;
        if (curl_api::url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out)
            return std::nullopt;
        std::string url = out;
        curl_api::free(out);
        return url;
    }

    // A request whose body goes out from a source or a form, or whose answer goes to on_data:
    // it may rightly take any time, so it is watched for silence and a trickle instead of being
    // given a limit on the whole exchange.
    bool is_stream(const HttpRequest& r) { return r.on_data || r.body_source || !r.multipart.empty(); }

    enum class TimeLimitHit {
        None,
        NoAnswer, // no answer's head within the limit
        Unfinished, // an answer read whole was still coming at the whole-exchange limit
        Silent, // nothing moved for the silence limit
        Slow, // less than kMinTransferRate over the silence limit
    };

    // One request/response exchange (one hop of a redirect chain).
    struct Exchange {
        const HttpRequest& request;
        std::string url;
        bool follow = false; // a redirect answer here will be followed
        // The most a successful body may hold; `own_cap` when the request set it (the answer then
        // comes back with body_too_large), else the default for bodies read whole (a failure).
        std::optional<std::uint64_t> cap;
        bool own_cap = false;

        long status = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        bool headers_done = false; // the final (non-interim) answer's headers are complete
        // Set at the head of a redirect to follow, which ends the transfer: its own body is never
        // read.
        std::optional<std::string> redirect_to;
        std::string body;
        std::uint64_t received = 0;
        std::uint64_t total = 0;
        bool too_large = false;
        bool error_body_cut = false; // a failed answer's body went past max_error_body
        bool stopped_by_caller = false;
        bool head_reported = false;

        // A stream's limit on the wait for its answer to start (HttpRequest::timeout); the clock
        // runs from the request's start, redirects included.
        std::optional<std::chrono::milliseconds> answer_limit;
        Clock::time_point started = Clock::now();
        // Pace watch (HttpRequest::stall_timeout): the bytes moved either way, sampled, over a
        // sliding window as long as the limit. `watching` from the start when something is sent
        // or no answer limit was set, else from the answer's head.
        std::optional<std::chrono::milliseconds> stall;
        bool watching = false;
        Clock::time_point watch_from;
        curl_off_t moved_at_watch = 0;
        std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
        curl_off_t moved = 0; // the last count libcurl reported
        curl_off_t sent = 0;
        curl_off_t to_send = 0; // the size of a streamed request body, 0 without one
        // Which time limit ended the transfer, to say so.
        TimeLimitHit hit = TimeLimitHit::None;

        bool success_status() const { return status >= 200 && status <= 299; }

        bool head_request() const { return request.method == "HEAD"; }
    };

    void end_of_headers(Exchange& x)
    {
        if (x.status >= 100 && x.status < 200)
            return; // interim answer (100 Continue): the real one follows
        x.headers_done = true;
        x.redirect_to.reset();
        if (x.follow && is_redirect_status(x.status)) {
            for (const auto& [name, value] : x.headers) {
                if (iequals(name, "location")) {
                    x.redirect_to = resolve_location(x.url, value);
                    break;
                }
            }
        }
        if (x.redirect_to)
            return;
        for (const auto& [name, value] : x.headers) {
            if (iequals(name, "content-length")) {
                std::uint64_t n = 0;
                auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                if (ec == std::errc() && ptr == value.data() + value.size())
                    x.total = n;
                break;
            }
        }
        if (x.head_request())
            x.total = 0;
    }

    size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& x = *static_cast<Exchange*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new answer begins (after an interim one or a proxy's CONNECT reply).
            x.headers.clear();
            x.headers_done = false;
            x.total = 0;
            auto sp = line.find(' ');
            long code = 0;
            if (sp != std::string_view::npos) {
                auto rest = line.substr(sp + 1);
                std::from_chars(rest.data(), rest.data() + rest.size(), code);
            }
            x.status = code;
            return n;
        }
        auto content = trim(line);
        if (content.empty()) {
            end_of_headers(x);
            if (x.redirect_to)
                return 0; // followed without its own body, which may be endless
            if (x.headers_done && x.success_status() && x.cap && x.total > *x.cap) {
                x.too_large = true;
                return 0; // stops the transfer before any body byte is read
            }
            if (x.headers_done && x.request.on_head && !x.head_reported) {
                x.head_reported = true;
                HttpResponse head;
                head.status = x.status;
                head.headers = x.headers;
                if (!x.request.on_head(head)) {
                    x.stopped_by_caller = true;
                    return 0;
                }
            }
            return n;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !x.headers.empty()) {
            // Folded continuation of the previous header.
            x.headers.back().second += ' ';
            x.headers.back().second += content;
            return n;
        }
        auto colon = content.find(':');
        if (colon == std::string_view::npos)
            return n;
        x.headers.emplace_back(
            std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
        return n;
    }

    size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& x = *static_cast<Exchange*>(user);
        const size_t n = size * count;
        if (x.redirect_to)
            return 0; // never read: the transfer ends at a followed redirect's head
        const auto& r = x.request;
        if (x.success_status() && x.cap && x.received + n > *x.cap) {
            x.too_large = true;
            return 0;
        }
        x.received += n;
        std::string_view chunk(data, n);
        if (!x.success_status()) {
            // A failed answer only feeds a message: its first bytes are kept, the rest is
            // never read, however much the server means to send.
            std::size_t room = r.max_error_body > x.body.size() ? r.max_error_body - x.body.size() : 0;
            x.body.append(chunk.substr(0, room));
            if (n > room) {
                x.error_body_cut = true;
                return 0;
            }
        } else if (r.on_data) {
            if (!r.on_data(chunk)) {
                x.stopped_by_caller = true;
                return 0;
            }
        } else {
            x.body.append(chunk);
        }
        if (r.on_progress)
            r.on_progress(x.received, x.total);
        return n;
    }

    void start_watch(Exchange& x, Clock::time_point now)
    {
        x.watching = true;
        x.watch_from = now;
        x.moved_at_watch = x.moved;
        x.samples.clear();
        x.samples.emplace_back(now, x.moved);
    }

    // The pace watch: true when the transfer moved less than kMinTransferRate a second over the
    // last `stall` (a sliding window, so a burst long ago cannot cover a trickle now, and a pause
    // after steady progress is judged with that progress).
    bool too_slow(Exchange& x, Clock::time_point now)
    {
        const auto window = *x.stall;
        if (x.samples.empty() || now - x.samples.back().first >= std::chrono::milliseconds(100))
            x.samples.emplace_back(now, x.moved);
        // Keep the newest sample at or before the window's start: the count there is the base.
        while (x.samples.size() > 1 && now - x.samples[1].first >= window)
            x.samples.pop_front();
        if (now - x.watch_from < window)
            return false; // not watched for a whole window yet
        const auto base = x.samples.front();
        const auto gained = static_cast<std::uint64_t>(x.moved > base.second ? x.moved - base.second : 0);
        const auto window_ms = static_cast<std::uint64_t>(window.count());
        if (gained * 1000 >= kMinTransferRate * window_ms)
            return false;
        x.hit = gained == 0 ? TimeLimitHit::Silent : TimeLimitHit::Slow;
        return true;
    }

    int on_transfer_info(void* user, curl_off_t, curl_off_t downloaded, curl_off_t upload_total, curl_off_t uploaded)
    {
        auto& x = *static_cast<Exchange*>(user);
        const auto now = Clock::now();
        x.moved = downloaded + uploaded;
        x.sent = uploaded;
        x.to_send = upload_total;
        if (!x.watching && x.stall && x.headers_done)
            start_watch(x, now); // the answer has begun: from here on its pace counts
        if (x.watching) {
            if (too_slow(x, now))
                return 1; // fails like any broken transfer
        } else if (x.answer_limit && now - x.started >= *x.answer_limit) {
            x.hit = TimeLimitHit::NoAnswer;
            return 1;
        }
        if (x.request.keep_going && !x.request.keep_going()) {
            x.stopped_by_caller = true;
            return 1;
        }
        return 0;
    }

    curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address)
    {
        // Close-on-exec, so launched apps and terminal sessions never inherit our connections.
        int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }

    struct Hop {
        std::string url;
        std::string method;
        std::optional<std::string> body;
        bool streams_body = false; // body_source or multipart still goes out
        bool send_credentials = true; // false once a redirect left the first origin
        bool drop_body_headers = false;
    };

    bool is_body_header(std::string_view name)
    {
        return iequals(name, "content-type") || iequals(name, "content-length") || iequals(name, "content-encoding")
            || iequals(name, "transfer-encoding");
    }

    // A line break or NUL inside a header would let outside text (a stored token, a name from
    // the platform) add headers of its own.
    bool header_text_ok(std::string_view text)
    {
        return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
    }

    bool request_headers_ok(const HttpRequest& r)
    {
        for (const auto& [name, value] : r.headers) {
            if (name.empty() || !header_text_ok(name) || name.find(':') != std::string::npos || !header_text_ok(value))
                return false;
        }
        return header_text_ok(r.bearer.value_or("")) && header_text_ok(r.user_agent.value_or(""));
    }

    bool is_credential_header(std::string_view name)
    {
        return iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "proxy-authorization");
    }

    // "60 seconds", "1 second", "0.3 seconds" (tests shorten the limits).
    std::string seconds_text(std::chrono::milliseconds limit)
    {
        const auto ms = limit.count();
        if (ms == 1000)
            return "1 second";
        if (ms % 1000 == 0)
            return std::to_string(ms / 1000) + " seconds";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000.0);
        return text;
    }

    // The address a time-limit text names: without its query, which may carry a credential.
    std::string shown_address(const std::string& url)
    {
        auto end = url.find_first_of("?#");
        return end == std::string::npos ? url : url.substr(0, end);
    }

    std::string time_limit_text(
        const HttpRequest& r, const std::string& url, TimeLimitHit hit, std::chrono::milliseconds limit)
    {
        const std::string& peer = r.peer;
        const std::string tail = " (" + shown_address(url) + ")";
        switch (hit) {
        case TimeLimitHit::NoAnswer:
            return peer + " did not answer within " + seconds_text(limit) + tail;
        case TimeLimitHit::Unfinished:
            return peer + " did not send its whole answer within " + seconds_text(limit) + tail;
        case TimeLimitHit::Silent:
            return peer + " stopped sending for " + seconds_text(limit) + tail;
        case TimeLimitHit::Slow:
            return peer + " sent less than " + std::to_string(kMinTransferRate / 1024) + " KiB a second for "
                + seconds_text(limit) + tail;
        case TimeLimitHit::None:
            break;
        }
        return send_error_text(url);
    }

    // The same for a body going out that the server stopped taking.
    std::string upload_stalled_text(
        const HttpRequest& r, const std::string& url, TimeLimitHit hit, std::chrono::milliseconds limit)
    {
        const std::string tail = " (" + shown_address(url) + ")";
        if (hit == TimeLimitHit::Silent)
            return r.peer + " stopped taking the upload for " + seconds_text(limit) + tail;
        return r.peer + " took less than " + std::to_string(kMinTransferRate / 1024)
            + " KiB a second of the upload for " + seconds_text(limit) + tail;
    }

} // namespace

void HttpRequest::set_json(const OrderedJson& j)
{
    body = dump_json(j);
    std::erase_if(headers, [](const auto& h) { return iequals(h.first, "content-type"); });
    headers.emplace_back("Content-Type", "application/json");
}

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (const auto& [k, v] : headers) {
        if (iequals(k, name))
            return v;
    }
    return std::nullopt;
}

std::string send_error_text(const std::string& url) { return "error sending request for url (" + url + ")"; }

std::string redirect_error_text(const std::string& url) { return "error following redirect for url (" + url + ")"; }

std::string answer_too_large_text(const std::string& url)
{
    return "response body larger than " + std::to_string(kMaxAnswerBody / (1024 * 1024)) + " MiB for url (" + url + ")";
}

Error body_failure(const HttpResponse& response)
{
    if (response.timed_out && !response.error_text.empty())
        return Error(response.error_text, ErrorCode::TimedOut);
    return Error(kBodyErrorText, ErrorCode::BodyUnreadable);
}

Result<HttpResponse> http_send(const HttpRequest& request)
{
    ensure_curl_initialised();
    const auto start = Clock::now();
    if (!request_headers_ok(request))
        return fail(send_error_text(request.url));

    Hop hop { request.url, request.method, request.body };
    hop.streams_body = request.body_source.has_value() || !request.multipart.empty();
    const std::string first_origin = origin_of(request.url);
    // Every request ends by itself: one read whole has a limit on the whole exchange unless it
    // chose a silence limit; a stream is watched for silence and a trickle, and its `timeout`
    // bounds only the wait for its answer to start, so a transfer that keeps moving is never
    // cut short by a limit that did not foresee its size or the link's speed.
    const bool stream = is_stream(request);
    // Kept as a flag and a value rather than an optional: GCC's -O2 flow analysis takes the
    // optional's value for uninitialised where it is read.
    bool has_whole = !stream && request.timeout.has_value();
    std::chrono::milliseconds whole = request.timeout.value_or(kDefaultExchangeLimit);
    if (!has_whole && !request.stall_timeout && !stream) {
        has_whole = true;
        whole = kDefaultExchangeLimit;
    }
    // A request waiting on a server holds no slot of the pool it runs on: local commands keep
    // their workers however many requests wait.
    ThreadPool::WaitElsewhere waiting;

    for (int redirects = 0;; ++redirects) {
        HeaderList list; // outlives the handle that points to it
        std::vector<SourceCursor> cursors; // read positions of streamed bodies, for this hop
        cursors.reserve(request.multipart.size() + 1);
        MimeHandle mime; // freed after the handle that uses it
        EasyHandle easy(curl_api::easy_init());
        if (!easy)
            return fail(send_error_text(hop.url));
        CURL* c = easy.get();

        Exchange x { request, hop.url };
        x.follow = request.follow_redirects;
        x.own_cap = request.max_body.has_value();
        x.cap = request.max_body;
        if (!x.cap && !request.on_data)
            x.cap = kMaxAnswerBody;

        curl_api::easy_setopt(c, CURLOPT_URL, hop.url.c_str());
        curl_api::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_api::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_api::easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
        curl_api::easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_api::easy_setopt(c, CURLOPT_HEADERDATA, &x);
        curl_api::easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
        curl_api::easy_setopt(c, CURLOPT_WRITEDATA, &x);
        curl_api::easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);

        x.started = start;
        if (has_whole) {
            auto left = whole - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (left.count() <= 0)
                return fail(time_limit_text(request, hop.url, TimeLimitHit::NoAnswer, whole), ErrorCode::TimedOut);
            curl_api::easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        x.stall = request.stall_timeout;
        if (!x.stall && stream)
            x.stall = kDefaultStallLimit;
        if (stream && request.timeout) {
            x.answer_limit = request.timeout;
            // libcurl's own connect limit (300 s) must not cut a longer wait short.
            if (!request.connect_timeout)
                curl_api::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout->count()));
        }
        // A body going out is movement from the first byte; a download is judged by its pace
        // once its answer began, and before that by its answer limit when it has one.
        if (x.stall && (hop.streams_body || !x.answer_limit))
            start_watch(x, Clock::now());
        if (request.keep_going || x.stall || x.answer_limit) {
            curl_api::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
            curl_api::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
            curl_api::easy_setopt(c, CURLOPT_XFERINFODATA, &x);
        }
        if (request.connect_timeout)
            curl_api::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
        // libcurl itself sends no User-Agent; only an explicit one goes out.
        if (request.user_agent)
            curl_api::easy_setopt(c, CURLOPT_USERAGENT, request.user_agent->c_str());

        const bool has_body = hop.body.has_value();
        bool sends_fields = false;
        if (hop.streams_body && request.body_source) {
            if (hop.method != "POST")
                curl_api::easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            cursors.push_back({ &*request.body_source, 0 });
            curl_api::easy_setopt(c, CURLOPT_POST, 1L);
            curl_api::easy_setopt(c, CURLOPT_READFUNCTION, on_read);
            curl_api::easy_setopt(c, CURLOPT_READDATA, &cursors.back());
            curl_api::easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
            curl_api::easy_setopt(c, CURLOPT_SEEKDATA, &cursors.back());
            curl_api::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_source->size));
            sends_fields = true;
        } else if (hop.streams_body) {
            if (hop.method != "POST")
                curl_api::easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            mime.reset(curl_api::mime_init(c));
            if (!mime)
                return fail(send_error_text(hop.url));
            for (const auto& p : request.multipart) {
                curl_mimepart* part = curl_api::mime_addpart(mime.get());
                cursors.push_back({ &p.source, 0 });
                if (!part || curl_api::mime_name(part, p.name.c_str()) != CURLE_OK
                    || curl_api::mime_filename(part, p.filename.c_str()) != CURLE_OK
                    || curl_api::mime_data_cb(
                           part, static_cast<curl_off_t>(p.source.size), on_read, on_seek, nullptr, &cursors.back())
                        != CURLE_OK)
                    return fail(send_error_text(hop.url));
            }
            curl_api::easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        } else if (hop.method == "GET" && !has_body) {
            curl_api::easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (hop.method == "HEAD") {
            curl_api::easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else {
            if (hop.method != "POST")
                curl_api::easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
            if (has_body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
                // An absent body on POST/PUT/PATCH still goes out as Content-Length: 0.
                // Not copied: the body outlives the transfer, and uploads may be large.
                const char* data = has_body ? hop.body->data() : "";
                const auto size = static_cast<curl_off_t>(has_body ? hop.body->size() : 0);
                curl_api::easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size);
                curl_api::easy_setopt(c, CURLOPT_POSTFIELDS, data);
                sends_fields = true;
            }
        }

        auto add = [&](const std::string& line) {
            if (auto* head = curl_api::slist_append(list.get(), line.c_str())) {
                (void)list.release();
                list.reset(head);
            }
        };
        bool content_type_given = false;
        for (const auto& [name, value] : request.headers) {
            if (hop.drop_body_headers && is_body_header(name))
                continue;
            if (!hop.send_credentials && is_credential_header(name))
                continue;
            if (iequals(name, "content-type"))
                content_type_given = true;
            // "Name;" is libcurl's way to send a header with an empty value.
            add(value.empty() ? name + ";" : name + ": " + value);
        }
        if (request.bearer && hop.send_credentials)
            add("Authorization: Bearer " + *request.bearer);
        add("Expect:"); // no 100-continue round trip before bodies
        if (!content_type_given && sends_fields)
            add("Content-Type:"); // raw bodies go without libcurl's form content type
        curl_api::easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

        CURLcode rc = curl_api::easy_perform(c);

        if (x.too_large && !x.own_cap)
            return fail(answer_too_large_text(hop.url), ErrorCode::TooLong);
        if (x.too_large) {
            HttpResponse response;
            response.status = x.status;
            response.headers = std::move(x.headers);
            response.body_too_large = true;
            return response;
        }
        if (x.error_body_cut) {
            HttpResponse response;
            response.status = x.status;
            response.headers = std::move(x.headers);
            response.body = std::move(x.body);
            response.body_cut = true;
            return response;
        }
        if (x.stopped_by_caller)
            return x.headers_done ? fail(kBodyErrorText, ErrorCode::BodyUnreadable) : fail(send_error_text(hop.url));
        if (rc != CURLE_OK && !x.redirect_to) {
            // Which limit ended it, if one did, and the text that says so.
            std::optional<std::string> limit_text;
            if (x.hit == TimeLimitHit::NoAnswer) {
                limit_text = time_limit_text(request, hop.url, x.hit, *x.answer_limit);
            } else if (x.hit != TimeLimitHit::None) {
                if (x.to_send > 0 && x.sent < x.to_send && !x.headers_done)
                    limit_text = upload_stalled_text(request, hop.url, x.hit, *x.stall);
                else if (!x.headers_done)
                    limit_text = time_limit_text(request, hop.url, TimeLimitHit::NoAnswer, *x.stall);
                else
                    limit_text = time_limit_text(request, hop.url, x.hit, *x.stall);
            } else if (rc == CURLE_OPERATION_TIMEDOUT) {
                curl_off_t connected = 0;
                curl_api::easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
                // The limit that ran out: the whole exchange's, else the connect limit (a stream's
                // is its answer limit, else libcurl's own 300 s).
                const auto limit = has_whole
                    ? whole
                    : request.connect_timeout.value_or(request.timeout.value_or(std::chrono::milliseconds(300'000)));
                if (connected == 0 && !x.headers_done)
                    // Never reached: the server was not there to answer.
                    return fail(send_error_text(hop.url) + ": no connection within " + seconds_text(limit),
                        ErrorCode::ConnectFailed);
                limit_text = time_limit_text(
                    request, hop.url, x.headers_done ? TimeLimitHit::Unfinished : TimeLimitHit::NoAnswer, limit);
            }
            if (!x.headers_done)
                return limit_text ? fail(*limit_text, ErrorCode::TimedOut) : fail(send_error_text(hop.url));
            if (!request.accept_body_error)
                return limit_text ? fail(*limit_text, ErrorCode::TimedOut)
                                  : fail(kBodyErrorText, ErrorCode::BodyUnreadable);
            HttpResponse response;
            response.status = x.status;
            response.headers = std::move(x.headers);
            response.body = std::move(x.body);
            response.body_error = true;
            response.timed_out = limit_text.has_value();
            if (limit_text)
                response.error_text = std::move(*limit_text);
            return response;
        }

        if (rc == CURLE_OK) {
            long code = 0;
            curl_api::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
            if (code != 0)
                x.status = code;
        }

        if (!x.redirect_to) {
            HttpResponse response;
            response.status = x.status;
            response.headers = std::move(x.headers);
            response.body = std::move(x.body);
            return response;
        }

        if (redirects >= kMaxRedirects)
            return fail(redirect_error_text(hop.url));
        // Browsers' rules: 303 always continues as GET (HEAD stays HEAD); 301 and 302 turn a
        // POST into a GET; 307 and 308 repeat the request as it was.
        if ((x.status == 303 && hop.method != "HEAD")
            || ((x.status == 301 || x.status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.reset();
            hop.streams_body = false;
            hop.drop_body_headers = true;
        }
        hop.url = *x.redirect_to;
        if (origin_of(hop.url) != first_origin)
            hop.send_credentials = false;
    }
}

} // namespace qv
