// The properties view of one item, a folder's total size and a volume's free space.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::files {

struct PermissionEntry {
    std::string principal;
    std::string access;
};

struct FileProperties {
    std::string name;
    std::string path;
    bool dir = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> item_count;
    std::optional<std::uint64_t> created_at, modified_at, accessed_at;
    bool readonly = false;
    bool is_symlink = false;
    std::optional<std::string> owner, group;
    std::optional<std::vector<PermissionEntry>> permissions;
};

// The access word of one rwx triple.
std::string access_word(unsigned rwx);
Result<FileProperties> read_properties(const std::string& path);
Result<std::uint64_t> calculate_folder_size(const std::string& path);
// How often a folder's size is measured again when the tree changed while it was measured.
inline constexpr int kFolderSizeAttempts = 3;
// The sum of the sizes of the files below the folder: links add nothing, volumes mounted inside
// are left out, a folder that cannot be opened adds 0. A tree that is seen changing while it is
// measured is measured again; one that keeps changing gives no number at all.
Result<std::uint64_t> folder_size(const std::string& path);
// The same for the folder entry name (not followed if a link) of the open folder dirfd; shown
// names it in the error.
Result<std::uint64_t> folder_size_at(int dirfd, const std::string& name, const std::string& shown);
Result<std::pair<std::uint64_t, std::uint64_t>> volume_free_space(const std::string& path);
OrderedJson to_json(const FileProperties& p);

} // namespace qv::files
