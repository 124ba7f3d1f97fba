// The platform client: every request to the platform is built here. It owns the base address
// and the token (both read afresh on every call), the time limits, the program's user agent and
// the failure texts; the helpers below send authenticated JSON requests, check statuses and
// read failed answers.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/http.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Time limits of the helpers; tests shorten them.
struct ApiTiming {
    std::chrono::milliseconds get_timeout { 60'000 };
    std::chrono::milliseconds post_timeout { 120'000 };
};
ApiTiming& api_timing();

// The program's user agent, "Quorvane/<version>". Only the requests named for it carry it (the
// sound, speech, backup and release downloads): see carry_user_agent.
inline constexpr const char* kUserAgent = "Quorvane/" QV_VERSION;
// Gives a request the program's user agent.
void carry_user_agent(HttpRequest& request);

// The configured base address and the stored token ("not authenticated" without one).
struct SignedIn {
    std::string base_url;
    std::string token;
};
Result<SignedIn> signed_in();
// The configured base address followed by `path`, nothing in between.
std::string platform_url(const std::string& path);

// A request to base_url+path with the bearer token, for commands that send their one request
// themselves (their own time limit, headers or body). Fails with "not authenticated".
Result<HttpRequest> platform_request(const std::string& method, const std::string& path);
HttpRequest platform_request(const SignedIn& who, const std::string& method, const std::string& path);
// A request to base_url+path without the token (sign-in, public downloads).
HttpRequest public_request(const std::string& method, const std::string& path);

// Reads the settings and the token, then sends; `body`, when given, travels as JSON. An answer
// whose body broke off after the status still comes back (body_error set), so callers follow
// the status: a failing status is answered from the status alone, and a body that is needed is
// read through answer_json.
Result<HttpResponse> send_platform(const std::string& method, const std::string& path,
    const std::optional<Json>& body = std::nullopt, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The answer's body as strict JSON: "request or response body error" when it broke off,
// "error decoding response body" when it is not JSON.
Result<Json> answer_json(const HttpResponse& response);
// "HTTP 404"
std::string http_status_text(long status);

// GET base_url+path, bearer token, 60 s.
Result<Json> api_get_json(const std::string& path);
// POST JSON, 120 s; a 2xx answer that is not JSON gives {"ok": true}.
Result<Json> api_post_json(const std::string& path, const Json& body);
// Any method, no limit; a 2xx that is not JSON gives null; failure: `error` string or "HTTP N".
Result<Json> fetch_json(const std::string& method, const std::string& path, const std::optional<Json>& body);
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
std::string device_name();
std::uint64_t unix_now_secs();

} // namespace qv
