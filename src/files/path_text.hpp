// Path texts as the pages send them: components split at "/", joined with one "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::files {

// The final component, ignoring trailing separators; none for "/", "" and a final "..".
std::optional<std::string> last_component(std::string_view path);
// The path without its last component; none for "/" and ""; "" for a bare name.
std::optional<std::string> parent_of(std::string_view path);
// folder + "/" + name, with no second separator when folder already ends in one.
std::string join_path(std::string_view folder, std::string_view name);
// The last component, or the path as given when it has none.
std::string file_display_name(std::string_view path);
// Splits a name at its last "." into stem and extension (the dot included); a name without a
// dot, or whose only dot leads, has no extension.
std::pair<std::string, std::string> split_stem_ext(std::string_view name);
// The longest name a folder entry may have, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// stem + tail, the stem cut at a character boundary so the whole stays within limit bytes (the
// tail is kept whole; a tail longer than limit leaves the stem empty).
std::string fit_name(std::string_view stem, std::string_view tail, std::size_t limit = kMaxNameBytes);
// A name made from an existing one with mark put between its stem and extension ("{stem}{mark}{ext}",
// split as split_stem_ext does), shortened to fit within limit bytes: the stem gives way, and
// an extension so long that no stem would be left counts as part of the stem.
std::string marked_name(std::string_view name, std::string_view mark, std::size_t limit = kMaxNameBytes);
// Components compared one by one, exactly.
bool same_path(std::string_view a, std::string_view b);
// A page path must not hide a NUL: the system would silently cut the path there.
bool has_nul(std::string_view s);

} // namespace qv::files
