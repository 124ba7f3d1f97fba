// Unpacking a ZIP archive into a new folder inside a chosen folder.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <string>

namespace qv::files {

// Bounds no person's real archive meets: what the members would take in all, and that total
// against the archive's own size (DEFLATE alone never exceeds about 1032 to 1).
struct ExtractLimits {
    std::uint64_t max_total = std::uint64_t(64) << 30;
    std::uint64_t max_ratio = 2000;
};

// Answers the full path of the new folder, created exclusively; members are written below its
// descriptor without following links, inflated straight to disk in bounded memory. Archives
// whose local records overlap, or that exceed the limits, are refused before anything is
// written; on any failure the new folder is removed again.
Result<std::string> extract_zip(
    const std::string& zip_path, const std::string& dest_dir, const ExtractLimits& limits = {});
// The whole of a regular file, read into one buffer sized from its length; anything else
// (a named pipe, a device) is refused without waiting on it.
Result<std::string> read_whole_file(const std::string& path);

} // namespace qv::files
