// Packing files and folders into new ZIP archives (stored members).
#pragma once

#include "core/result.hpp"

#include <string>
#include <vector>

namespace qv::files {

// Packs the items into a new archive in dest_dir named after the selection ("Archive.zip" for
// several items), under a free name; answers the archive's path.
Result<std::string> compress_items(const std::vector<std::string>& paths, const std::string& dest_dir);
// Packs one file or folder into an archive at exactly dest, replacing what is there.
Result<void> zip_entry_to(const std::string& path, const std::string& dest);

} // namespace qv::files
