// The platform client: every request to the platform is built here. It owns the base address
// and the token (both read afresh on every call), the time limits, the program's user agent and
// the failure texts; the helpers below send authenticated JSON requests, check statuses and
// read failed answers.
#pragma once

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "shell/http.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Every time limit of a platform request; tests shorten them through the client. Each covers the
// whole exchange, so an answer that drips in cannot hold a command's worker past it.
struct PlatformTiming {
    std::chrono::milliseconds get_json { 60'000 }; // PlatformClient::get_json
    std::chrono::milliseconds post_json { 120'000 }; // PlatformClient::post_json
    // A request answered with a record or a list that has no limit of its own: a read as long
    // as get_json's, any other method as long as post_json's.
    std::chrono::milliseconds records { 60'000 };
    std::chrono::milliseconds changes { 120'000 };
    std::chrono::milliseconds secrets { 30'000 }; // the secrets commands
    std::chrono::milliseconds credits { 20'000 }; // credits_status
    std::chrono::milliseconds host_stats { 10'000 }; // host_stats
    std::chrono::milliseconds system { 30'000 }; // system_get, system_put
    std::chrono::milliseconds image_fetch { 30'000 }; // an icon fetched from an outside address

    // records for GET and HEAD, changes for every other method.
    std::chrono::milliseconds exchange(const std::string& method) const;
};

// The program's user agent, "Quorvane/<version>". Only the requests named for it carry it (the
// sound, speech, backup and release downloads): see carry_user_agent.
inline constexpr const char* kUserAgent = "Quorvane/" QV_VERSION;
// How time-limit texts name the platform ("the platform did not answer within 60 seconds").
inline constexpr const char* kPlatformPeer = "the platform";
// Gives a request the program's user agent.
void carry_user_agent(HttpRequest& request);

// The configured base address and the stored token ("not authenticated" without one).
struct SignedIn {
    std::string base_url;
    std::string token;
};

// The one way to the platform. Holds the time limits; reads the base address and the token
// afresh on every call, so a new sign-in or settings change counts at once. Safe to use from
// any number of threads at once. The application owns one (App::platform).
class PlatformClient {
public:
    explicit PlatformClient(PlatformTiming timing = {})
        : m_timing(timing)
    {
    }

    PlatformTiming timing() const { return m_timing.get(); }
    void set_timing(const PlatformTiming& timing) { m_timing.set(timing); }

    // What needs no time limit is static, for background loops that keep their own sign-in.
    // The base address and the token; fails with "not authenticated" without a token.
    static Result<SignedIn> signed_in();
    // The configured base address followed by `path`, nothing in between.
    static std::string url(const std::string& path);

    // A request to base_url+path with the bearer token, for commands that send their one
    // request themselves (their own time limit, headers or body). Fails with "not authenticated".
    static Result<HttpRequest> request(const std::string& method, const std::string& path);
    // The same for a sign-in the caller already holds (background loops keep theirs).
    static HttpRequest request(const SignedIn& who, const std::string& method, const std::string& path);
    // A request to base_url+path without the token (sign-in, public downloads).
    static HttpRequest public_request(const std::string& method, const std::string& path);
    // The same two with the whole-exchange limit of a request answered with a record or a list
    // (timing().exchange(method)), for commands that send their one request themselves.
    HttpRequest record_request(const SignedIn& who, const std::string& method, const std::string& path) const;
    HttpRequest public_record_request(const std::string& method, const std::string& path) const;

    // Reads the settings and the token, then sends; `body`, when given, travels as JSON with
    // its members in the order given. An answer whose body broke off after the status still
    // comes back (body_error set), so callers follow the status: a failing status is answered
    // from the status alone, and a body that is needed is read through answer_json. `timeout`
    // covers the whole exchange; without one, timing().exchange(method) does.
    Result<HttpResponse> send(const std::string& method, const std::string& path,
        const std::optional<OrderedJson>& body = std::nullopt,
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    // GET base_url+path with the token, timing().get_json.
    Result<OrderedJson> get_json(const std::string& path) const;
    // POST JSON, timing().post_json; a 2xx answer that is not JSON gives {"ok": true}.
    Result<OrderedJson> post_json(const std::string& path, const OrderedJson& body) const;
    // Any method; a 2xx that is not JSON gives null, one whose body did not come whole within
    // the limit fails with the limit's text (ErrorCode::TimedOut); failure: `error` string or
    // "HTTP N".
    // `timeout` covers the whole exchange; without one, timing().exchange(method) does.
    Result<OrderedJson> fetch_json(const std::string& method, const std::string& path,
        const std::optional<OrderedJson>& body = std::nullopt,
        std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

private:
    Locked<PlatformTiming> m_timing;
};

// Replies are read with their members in the platform's order, so what is passed on reaches
// the page as the platform wrote it.
// The answer's body as strict JSON: "request or response body error" when it broke off, the
// time limit's own text when a limit cut it off, "error decoding response body" when it is not
// JSON.
Result<OrderedJson> answer_json(const HttpResponse& response);
// "HTTP 404"
std::string http_status_text(long status);
// 2xx passes; otherwise `error` string or "HTTP N".
Result<void> check_status(const HttpResponse& response);
// "HTTP N: message — blocker; blocker".
std::string api_error_text(const HttpResponse& response);
// The body as text in the character set its content type names (UTF-8 when none; undecodable
// bytes become U+FFFD).
std::string decode_body_text(const HttpResponse& response);

// Percent-encodes a path segment (see core/encode.hpp) and splits a relative path.
std::string url_encode(std::string_view text);
std::vector<std::string> url_encode_segments(std::string_view text);
// One path segment from outside text: url_encode, and a segment of only "." or ".." gets its
// dots encoded too, so it can never climb out of the path it is put into.
std::string path_segment(std::string_view text);
// A relative path: each '/'-piece through path_segment, joined with '/' again.
std::string path_segments(std::string_view path);
std::string device_name();
std::uint64_t unix_now_secs();

} // namespace qv
