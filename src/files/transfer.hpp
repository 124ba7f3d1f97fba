// Copy, move and duplicate. Each new item is made under a temporary name in its destination
// folder and takes its real name only when whole, never replacing anything there unless the
// person asked for Replace; each answers the id of the undo record it made.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qv::files {

// With replace, an item whose name is taken in dest_dir replaces that item (which goes to the
// Recycle Bin), all items as one: a failure leaves dest_dir as it was. Without it, a clash
// gives the next free name, and a failure part-way keeps (and records) what was done.
// The answer is the id of the undo record made, or none when nothing was recorded.
Result<std::optional<std::string>> copy_items(
    const std::vector<std::string>& paths, const std::string& dest_dir, bool replace = false);
Result<std::optional<std::string>> move_items(
    const std::vector<std::string>& paths, const std::string& dest_dir, bool replace = false);
Result<std::optional<std::string>> duplicate_items(const std::vector<std::string>& paths);

} // namespace qv::files
