// What the platform commands add to the platform client (shell/api.hpp): their own time limits
// and the path-segment rule for names.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/api.hpp"
#include "shell/http.hpp"

#include <chrono>
#include <string>
#include <string_view>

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

// One path segment from outside text: url_encode, and a segment of only "." or ".." gets its
// dots encoded too, so it can never climb out of the path it is put into.
std::string path_segment(std::string_view text);

// A body that must be JSON, read strictly; failure: "error decoding response body".
Result<Json> decode_json_body(std::string_view body);

} // namespace qv::platform
