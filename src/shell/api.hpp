// Platform request helpers: authenticated JSON requests under the configured base URL, the
// status check and the error reader.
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

// A request to base_url+path with the bearer token, for commands that send their one request
// themselves (their own time limit, headers or body). Fails with "not authenticated".
Result<HttpRequest> platform_request(const std::string& method, const std::string& path);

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
