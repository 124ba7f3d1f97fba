// Fetching a release file: GET with one retry, the body streamed into a temporary file of its
// own beside its final place ("<name>.<random tag>.part") while a SHA-256 digest is fed and
// progress reaches the pages, then the digest compared. The caller moves the verified file into
// place.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/http.hpp"
#include "shell/pending_ops.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct App;

// The pause before the second attempt. Held by the App (app.timings); tests shorten it.
struct DownloadTiming {
    std::chrono::milliseconds retry_delay { 1200 };
    // A release file may take long to arrive over a slow link, so no limit covers the whole
    // exchange; a link on which nothing moves, or that keeps below the client's slowest pace
    // (shell/http.hpp's kMinTransferRate), for this long ends the attempt.
    std::chrono::milliseconds stall { 120'000 };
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

struct DownloadRequest {
    // The GET to send, built by the platform client (address and, when needed, the token).
    HttpRequest http;
    fs::path folder; // must exist
    std::string filename;
    DownloadProgress identity; // project, version, filename of the events
    std::optional<std::string> expected_sha; // absent or empty: no comparison
};

// A verified download: its digest text and the temporary file holding exactly the bytes that
// digest was computed over. The file is deleted when this goes, unless the caller took it
// (moved it into place and cleared `part`).
struct VerifiedDownload {
    std::string digest;
    fs::path part;
    // Names the temporary file until it is moved into place or removed: a process that dies
    // before leaves it to the next start to remove.
    std::shared_ptr<PendingOp> journal;

    VerifiedDownload() = default;
    VerifiedDownload(VerifiedDownload&& other) noexcept;
    VerifiedDownload& operator=(VerifiedDownload&&) = delete;
    ~VerifiedDownload();
};

// Makes up to two attempts (1.2 s apart) until an answer with a success status comes, then
// streams its body into a new temporary file in the folder and checks the digest. Only this
// download writes that file: two downloads of the same name at once each have their own.
// Failure texts: "download failed (HTTP N)" after two failed statuses, the client's text when
// no answer came twice or the body broke off, the system's text when the file cannot be
// written, and "checksum mismatch (expected E, got A)". A failed download leaves no file.
Result<VerifiedDownload> download_release_file(App& app, const DownloadRequest& request);

} // namespace qv
