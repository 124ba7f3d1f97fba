// How the platform commands talk to the platform: settings and token read afresh per call, a
// fresh request with the bearer token, the commands' time limits and the shared failure texts.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/http.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace qv::platform {

// Time limits of the commands that have one; tests shorten them.
struct PlatformTiming {
    std::chrono::milliseconds secrets { 30'000 };
    std::chrono::milliseconds credits { 20'000 };
    std::chrono::milliseconds host_stats { 10'000 };
    std::chrono::milliseconds system { 30'000 };
    std::chrono::milliseconds image_fetch { 30'000 };
};
PlatformTiming& platform_timing();

// The configured base URL and the stored token ("not authenticated" without one).
struct SignedIn {
    std::string base_url;
    std::string token;
};
Result<SignedIn> signed_in();

// A request to base_url + path carrying the bearer token.
HttpRequest platform_request(const SignedIn& who, const std::string& method, const std::string& path);

// Reads the settings and the token, then sends. `body`, when given, travels as JSON.
Result<HttpResponse> send_platform(const std::string& method, const std::string& path,
    const std::optional<Json>& body = std::nullopt, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// One path segment from outside text: url_encode, and a segment of only "." or ".." gets its
// dots encoded too, so it can never climb out of the path it is put into.
std::string path_segment(std::string_view text);

// "HTTP 404"
std::string http_status_text(long status);

// A body that must be JSON, read strictly; failure: "error decoding response body".
Result<Json> decode_json_body(std::string_view body);

} // namespace qv::platform
