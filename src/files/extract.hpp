// Unpacking a ZIP archive into a new folder inside a chosen folder.
#pragma once

#include "core/result.hpp"

#include <string>

namespace qv::files {

// Answers the full path of the new folder.
Result<std::string> extract_zip(const std::string& zip_path, const std::string& dest_dir);
// The whole file, read into one buffer sized from its length.
Result<std::string> read_whole_file(const std::string& path);

} // namespace qv::files
