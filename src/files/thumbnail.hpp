// Thumbnails of files as JPEG data URLs: pictures scaled to fit, the first picture of an
// Office document, and text cards for documents and videos.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::files {

inline constexpr std::uint64_t kMaxPictureFileBytes = 41943040; // 40 MiB
inline constexpr std::uint64_t kMaxDocumentFileBytes = 125829120; // 120 MiB
// An Office media entry larger than this once inflated is passed over like one that fails.
inline constexpr std::size_t kMaxOfficeMediaBytes = 64u << 20;
// The search for a document's first picture reads at most this many media entries, inflating
// at most this much in all.
inline constexpr std::size_t kMaxOfficeMediaTried = 64;
inline constexpr std::size_t kMaxOfficeMediaTotalBytes = 128u << 20;
// ... and the pictures it decodes may take this much of the decoded-pixel budget in all (see
// image.hpp): as much as one picture may, however many of them fail after taking their share.
inline constexpr std::uint64_t kMaxOfficePicturesDecodedBytes = 536870912; // 512 MiB

// A card shows the first few thousand characters of a document's words at most: reading stops
// once it has this many bytes of them.
inline constexpr std::size_t kCardTextBytes = 64 * 1024;

// The side of the bounding square: max_size clamped to 16..512.
std::uint32_t thumbnail_side(std::uint32_t max_size);
// The lower-cased extension of a path's file name; none without one.
std::optional<std::string> thumbnail_extension(const std::string& path);

// The JPEG bytes of a path's thumbnail. The kind of file and the messages come from `shown`
// when given (the path the person sees, where path is the name of a descriptor of that file).
Result<std::string> thumbnail_jpeg(const std::string& path, std::uint32_t max_size, const std::string& shown = {});
// The same for the file at `path` (a descriptor's name, as a reader gets it) read as a file of the
// extension given; no name is looked at.
Result<std::string> thumbnail_jpeg_as(const std::string& path, std::uint32_t max_size,
    const std::optional<std::string>& ext, const std::string& shown);
// What a file that is not a regular file gets: its kind's card, or an error; nothing is read.
Result<std::string> thumbnail_card_jpeg(
    std::uint32_t max_size, const std::optional<std::string>& ext, const std::string& shown);
// Whether a file of this extension gets a picture of its content (not a document's or a video's card).
bool thumbnail_is_picture(const std::optional<std::string>& ext);
// Whether it is a PDF or Office document.
bool thumbnail_is_document(const std::optional<std::string>& ext);
// Files whose content this process has read for a thumbnail so far (tests: the application
// leaves that to its readers).
std::uint64_t thumbnail_content_reads();
// "data:image/jpeg;base64,..."
Result<std::string> make_thumbnail(const std::string& path, std::uint32_t max_size);

} // namespace qv::files
