// Text out of local files: Office Open XML documents, PDF documents, and the raw beginning of
// any file for the preview pane.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv::files {

// An XML part larger than this, once inflated, is passed over.
inline constexpr std::size_t kMaxOfficePartBytes = 64u << 20;
// All parts of one document together inflate to at most this, and at most this many parts are
// read: what a document's own text ever needs, while a crafted archive that names one large
// part thousands of times costs no more.
inline constexpr std::size_t kMaxOfficeTextBytes = 128u << 20;
inline constexpr std::size_t kMaxOfficePartsRead = 4096;

// Parts up to this size are read whole and passed over when damaged; larger ones are scanned as
// they are inflated, as far as the reader of their words wants.
inline constexpr std::size_t kOfficePartReadWhole = 1u << 20;

// The words of a docx, pptx or xlsx file; none when it yields none or is not a ZIP archive, or
// when members of the archive share their data. Reading stops once at least `enough` bytes of
// words are there.
std::optional<std::string> office_text(const std::string& path, std::size_t enough = static_cast<std::size_t>(-1));
// The same words handed to `take` a piece at a time, in order, until it answers false; false when
// the file is not an archive whose parts can be read.
bool office_text_pieces(const std::string& path, const std::function<bool(std::string_view)>& take);
// The words of one XML part, each text node trimmed and followed by one space; the five
// predefined entities are decoded once, everything else stays as written.
std::string office_part_text(const std::string& xml);
// The text of the pages of a PDF, up to the page that brings it to `enough` bytes; none when the
// file cannot be read.
std::optional<std::string> pdf_text(const std::string& path, std::size_t enough = static_cast<std::size_t>(-1));

struct TextPreview {
    std::string text;
    bool truncated = false;
};
Result<TextPreview> read_text_preview(const std::string& path, std::uint64_t max_bytes);
OrderedJson to_json(const TextPreview& p);

} // namespace qv::files
