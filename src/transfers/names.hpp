// File names that come from the platform or a page, made safe before they are joined to a
// folder the person chose, and the temporary names of downloads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::transfers {

// The file name a Content-Disposition value proposes, or nullopt. The last plain `filename`
// parameter wins unless a `filename*` parameter comes, which ends the scan; `filename*` values
// are not percent-decoded. Names that are not plain file names (separators, a drive prefix,
// "..", a leading dot, longer than 200 bytes) give nullopt.
std::optional<std::string> content_disposition_filename(std::optional<std::string_view> value);

// True when every byte is a tab or printable ASCII (0x20..0x7E): header values that can be
// read as text.
bool is_visible_ascii(std::string_view value);

// The name after the last '/' (all of it when there is none).
std::string last_piece(std::string_view path);

// A name from outside reduced to a plain file name: the text after the last '/' or '\', with
// nullopt when nothing usable is left ("", ".", ".."). Never a path that can leave a folder.
std::optional<std::string> plain_file_name(std::string_view name);

// The temporary name of a streamed download: the file name with its extension replaced by
// "part" ("backup.tar.gz" -> "backup.tar.part", "latest" -> "latest.part", ".env" ->
// ".env.part"). Only the last path component is looked at.
std::string part_name(std::string_view file_name);

} // namespace qv::transfers
