// Fetching a release file: GET with one retry, the body streamed into "<name>.part" beside its
// final place while a SHA-256 digest is fed and progress reaches the pages, then the digest
// compared. The caller moves the verified ".part" file into place.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct App;

// The pause before the second attempt. Held by the App (app.timings); tests shorten it.
struct DownloadTiming {
    std::chrono::milliseconds retry_delay { 1200 };
};

// Progress events: one per 256 KiB of body, and one when the stated length is reached.
inline constexpr std::uint64_t kProgressStep = 262'144;

struct DownloadProgress {
    std::string project; // "launcher" for the launcher's own update
    std::string version;
    std::string filename; // without ".part"
    std::uint64_t received = 0;
    std::uint64_t total = 0; // the stated length, 0 when the answer gives none
};

OrderedJson download_progress_json(const DownloadProgress& p);
void emit_download_progress(App& app, const DownloadProgress& p);

// 64 lower-case hexadecimal digits of a 32-byte digest.
std::string sha256_hex(const unsigned char (&digest)[32]);
// Equal ignoring the case of A-Z; texts of different length differ.
bool digest_matches(std::string_view expected, std::string_view actual_lower);

// ".part" appended to the file name.
fs::path part_path(const fs::path& folder, const std::string& filename);

struct DownloadRequest {
    std::string url;
    std::optional<std::string> token; // sent as the bearer credential when given
    fs::path folder; // must exist
    std::string filename;
    DownloadProgress identity; // project, version, filename of the events
    std::optional<std::string> expected_sha; // absent or empty: no comparison
};

// Makes up to two attempts (1.2 s apart) until an answer with a success status comes, then
// streams its body into folder/filename.part and checks the digest. Failure texts:
// "download failed (HTTP N)" after two failed statuses, the client's text when no answer came
// twice or the body broke off, the system's text when the file cannot be written, and
// "checksum mismatch (expected E, got A)" (the .part file is then deleted). On success the
// verified .part file is left for the caller; the digest text is answered.
Result<std::string> download_release_file(App& app, const DownloadRequest& request);

} // namespace qv
