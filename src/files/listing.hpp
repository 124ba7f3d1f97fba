// One folder read for a folder view: hidden entries left out unless asked, a per-kind limit,
// folders and files sorted apart.
#pragma once

#include "core/result.hpp"
#include "files/file_entry.hpp"
#include "files/natural_sort.hpp"

#include <optional>
#include <vector>

namespace qv::files {

struct DirListing {
    std::string dir;
    std::optional<std::string> parent;
    std::vector<FileEntry> folders;
    std::vector<FileEntry> files;
    bool truncated = false;
};

struct ListOptions {
    bool show_hidden = false;
    std::uint64_t limit = 2000;
    SortKey sort = SortKey::Name;
    bool desc = false;
};

Result<DirListing> list_folder(const std::string& dir, const ListOptions& opt);
OrderedJson to_json(const DirListing& l);

} // namespace qv::files
