// Copy, move and duplicate: every new item gets a free name, nothing is overwritten.
#pragma once

#include "core/result.hpp"

#include <string>
#include <vector>

namespace qv::files {

Result<void> copy_items(const std::vector<std::string>& paths, const std::string& dest_dir);
Result<void> move_items(const std::vector<std::string>& paths, const std::string& dest_dir);
Result<void> duplicate_items(const std::vector<std::string>& paths);

} // namespace qv::files
