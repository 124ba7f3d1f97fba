// The one HTTP client of the program (libcurl): time limits, streaming with progress, and the
// client error texts the pages rely on.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct HttpResponse;

// A request body read from outside memory while it is sent, so a file of any size goes out
// with flat memory.
struct BodySource {
    std::uint64_t size = 0;
    // Copies up to `max` bytes from `offset` into `buffer`: answers the count (0 only at the
    // end), or nullopt when reading failed, which stops the transfer.
    std::function<std::optional<std::size_t>(std::uint64_t offset, char* buffer, std::size_t max)> read;
};

// One part of a multipart/form-data body: a form field carrying a file. libcurl chooses the
// boundary.
struct MultipartPart {
    std::string name; // form field name
    std::string filename; // file name given in the part's Content-Disposition
    BodySource source;
};

// Bytes kept of a failed answer's body: enough for any message made of it.
inline constexpr std::size_t kMaxErrorBody = 16 * 1024;
// The most a successful answer that is read whole (not handed to on_data) may hold, unless the
// request sets max_body: records, lists and small files are far smaller, and an answer that
// would be larger is refused instead of being held in memory and passed on.
inline constexpr std::uint64_t kMaxAnswerBody = 8 * 1024 * 1024;
// The whole-exchange limit of a request read whole that sets no limit of its own.
inline constexpr std::chrono::milliseconds kDefaultExchangeLimit { 120'000 };
// The silence limit of a stream (a body handed to on_data, or sent from a source or a form)
// that sets none of its own.
inline constexpr std::chrono::milliseconds kDefaultStallLimit { 300'000 };
// The slowest a watched transfer may go, in bytes a second either way: a stretch in which it
// keeps below this pace counts as silence, so a trickle of bytes cannot keep it alive.
inline constexpr std::uint64_t kMinTransferRate = 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body; // sent as is
    std::optional<std::string> bearer; // Authorization: Bearer <token>
    std::optional<std::string> user_agent; // none unless set
    // Who answers, as time-limit texts name it ("the platform did not answer within 60 seconds").
    std::string peer = "the server";
    // A request read whole: the whole exchange, redirects included; a trickle of bytes cannot
    // extend it. One that sets neither this nor `stall_timeout` gets kDefaultExchangeLimit.
    // A stream (a body handed to on_data, or sent from a source or a form): the wait for the
    // answer to begin, redirects included; once it has begun, only `stall_timeout` judges it,
    // so a transfer that keeps moving is never ended by a limit shorter than it needs.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Moving less than kMinTransferRate a second either way, measured over a sliding window this
    // long (silence, a dead link, a trickle, an answer that never comes after the body went
    // out), ends the request. It watches from the start when a body goes out or the request has
    // no `timeout`, else from the answer's head. Checked about once a second. A stream gets
    // kDefaultStallLimit when it sets none: no request waits for ever.
    std::optional<std::chrono::milliseconds> stall_timeout;
    // A redirect is followed without reading its own body.
    bool follow_redirects = true;

    // Streaming: when set, body bytes are handed here instead of being collected; return
    // false to stop (the request then fails with "request or response body error").
    std::function<bool(std::string_view chunk)> on_data;
    // Called as bytes arrive: received so far, total expected (0 when unknown).
    std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
    // Successful bodies larger than this (announced by Content-Length or counted while they
    // arrive) stop the transfer at once. The answer is then returned with body_too_large set and
    // an empty body, so the caller can say what was too large; nothing past the limit reaches
    // on_data. Without it, a body read whole may hold kMaxAnswerBody, and a larger one fails the
    // request with answer_too_large_text.
    std::optional<std::uint64_t> max_body;
    // When the status and headers came but the body could not be read, return the answer with
    // body_error set (and what was read so far) instead of failing with kBodyErrorText.
    bool accept_body_error = false;
    // What is kept of the body of an answer without a success status: it serves a message,
    // so a failed answer's first bytes are kept (never handed to on_data), the transfer ends
    // there, and the answer returns with body_cut set.
    std::size_t max_error_body = kMaxErrorBody;

    // Streamed bodies (instead of `body`): raw bytes with Content-Length, or a multipart form
    // whose parts are read while they are sent. Either is read afresh when a redirect repeats
    // the request.
    std::optional<BodySource> body_source;
    std::vector<MultipartPart> multipart;

    // Called once the final answer's status and headers are known, before any of its body;
    // return false to stop (the request then fails with kBodyErrorText).
    std::function<bool(const HttpResponse& head)> on_head;
    // Polled while the transfer runs, also while it waits for bytes that do not come; return
    // false to stop it (the request then fails like on_data's stop, or with the send error
    // when no answer had come yet).
    std::function<bool()> keep_going;

    // The body as JSON, members in the order given, with the JSON content type.
    void set_json(const OrderedJson& j);
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool body_too_large = false;
    bool body_error = false; // only with HttpRequest::accept_body_error
    bool timed_out = false; // with body_error: a time limit ended the body (not a broken link)
    std::string error_text; // with timed_out: which limit, in words
    bool body_cut = false; // a failed answer's body longer than HttpRequest::max_error_body

    bool ok() const { return status >= 200 && status <= 299; }
    // Case-insensitive lookup of the first header with that name.
    std::optional<std::string> header(std::string_view name) const;
};

// Client failure texts, exactly as the pages expect them.
std::string send_error_text(const std::string& url); // "error sending request for url (URL)"
inline constexpr const char* kDecodeErrorText = "error decoding response body";
inline constexpr const char* kBodyErrorText = "request or response body error";
// More than kMaxRedirects redirects in a row.
std::string redirect_error_text(const std::string& url); // "error following redirect for url (URL)"
inline constexpr int kMaxRedirects = 10;
// A successful answer read whole that would pass kMaxAnswerBody.
std::string answer_too_large_text(const std::string& url); // "response body larger than 8 MiB for url (URL)"

// The failure of an answer whose body broke off (body_error): the time limit's own text when a
// limit ended it (ErrorCode::TimedOut), else kBodyErrorText (ErrorCode::BodyUnreadable).
Error body_failure(const HttpResponse& response);

// Sends the request. Fails only when no answer came (connection refused, TLS) with
// send_error_text(url), when the body could not be read with kBodyErrorText, when a time limit
// ran out with a text that says which (ErrorCode::TimedOut: "<peer> did not answer within N
// seconds (URL)", "... stopped sending for N seconds ...", the address without its query), or
// when a body read whole is too large with answer_too_large_text(url) (ErrorCode::TooLong); any
// status is a success here. While it waits, the calling pool thread's slot is free for other
// jobs (ThreadPool::WaitElsewhere). Redirects (301, 302, 303, 307, 308) are followed like browsers do: 303, and
// 301/302 after a POST, continue as GET without the body; the bearer credential and cookies are
// not carried to another origin. Proxies from the environment are honoured. Safe to call from any
// number of threads at once.
Result<HttpResponse> http_send(const HttpRequest& request);

} // namespace qv
