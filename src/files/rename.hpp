// New names in an item's own folder: single rename, numbered batch rename, new folder.
#pragma once

#include "core/result.hpp"
#include "files/file_entry.hpp"

#include <string>
#include <vector>

namespace qv::files {

Result<FileEntry> rename_item(const std::string& path, const std::string& new_name);
Result<std::vector<FileEntry>> batch_rename(const std::vector<std::string>& paths, const std::string& base_name);
Result<FileEntry> make_folder(const std::string& dir, const std::string& name);

} // namespace qv::files
