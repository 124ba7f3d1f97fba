// Packing files and folders into new ZIP archives (stored members).
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <string>
#include <vector>

namespace qv::files {

struct CompressOutcome {
    std::string path; // the archive written
    std::vector<std::string> skipped; // member paths of what was left out (see ZipWriter::add_path)
};
// Packs the items into a new archive in dest_dir named after the selection ("Archive.zip" for
// several items), under a free name.
Result<CompressOutcome> compress_items(const std::vector<std::string>& paths, const std::string& dest_dir);
// The command's answer: the archive's path, or, when anything was left out,
// {"path": ..., "skipped": [member paths]} so the person can be told.
OrderedJson to_json(const CompressOutcome& o);
// Packs one file or folder into an archive at exactly dest, replacing what is there.
Result<void> zip_entry_to(const std::string& path, const std::string& dest);

} // namespace qv::files
