// Local files handed to the application's own pages by address, so that the files tile can show
// a PDF in a frame, play a video or an audio file (seeking with byte ranges), read a picture's
// size, and give dragged files a download address. The same address exists on the app's scheme
// (quorvane://localhost/__qv/file?...) and on the test bridge's HTTP server.
//
// Why it is safe: the pages can already read any file the user can (text previews, thumbnails,
// audio bytes, copies), so the address opens nothing new to them; what it must not do is open
// files to anything else. The address carries a secret of this run (the bridge's token, or the
// window layer's own file key given only to the app's pages), so a remote page framed inside the
// app cannot name one; remote pages outside it (browser tiles, preview windows) have no app
// scheme at all. Only regular files are served (never a device, pipe or folder); only the
// previewable kinds get their real content type, everything else goes out as an opaque download
// that no frame renders, and pictures in SVG carry a sandbox policy so their scripts never run
// as the app.
#pragma once

#include "core/unique_fd.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::desktop {

inline constexpr std::string_view kFileAddressPath = "/__qv/file";

// One "Range: bytes=..." request against a file of `size` bytes. Whole: no range to honour (no
// header, another unit, several ranges or a malformed one: the whole file is a valid answer to
// those); Part: the bytes first .. first + length - 1; Unsatisfiable: the range starts past the end.
struct RangeRequest {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
RangeRequest parse_range(std::string_view header, std::uint64_t size);

// The content type a served file goes out with: PDF, video, audio and pictures by their name's
// extension (any case); anything else "application/octet-stream".
std::string served_content_type(std::string_view path);

// The answer to one request for a file address. On success `fd` is open on the file and the body
// is its `length` bytes from `offset`; a failure has no fd and `message` as its body.
struct ServedFile {
    int status = 200;
    std::string reason;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Type and Content-Length
    std::string message;
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// `query`: the address's query (after '?', without any '#'), holding `path` (the file's absolute
// path in page form (core/page_path.hpp), percent-encoded, decoded exactly once here) and `token` (which must equal `secret`);
// `range`: the request's Range header, or empty. Opens the file (following links); refuses
// anything but an absolute path to a regular file.
ServedFile serve_file(std::string_view query, std::string_view range, std::string_view secret);

} // namespace qv::desktop
