// One file or folder as the files tile shows it.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace qv::files {

struct FileEntry {
    std::string name;
    std::string path;
    bool dir = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified_at;
    std::optional<std::uint64_t> created_at;
    std::optional<std::uint64_t> accessed_at;
    bool is_symlink = false;
    bool readonly = false;
};

// Whole milliseconds since 1970 (truncated); none for times before 1970.
std::optional<std::uint64_t> unix_ms(std::int64_t sec, std::uint32_t nsec);
// The creation time of a statx record: none when the file system keeps none, or reports zero
// (the root folder of some file systems), which is no time the file was made.
std::optional<std::uint64_t> created_ms(const struct statx& st);
// The same rule for a Windows FILETIME (100 ns units since 1601), kept for records that carry one.
std::optional<std::uint64_t> filetime_to_unix_ms(std::uint32_t low, std::uint32_t high);

// A file is read-only when nobody may write it by its mode bits.
inline bool mode_readonly(unsigned mode) { return (mode & 0222) == 0; }

// Fills size, times, flags from a statx record taken without following links: a symbolic
// link is never a folder, and its size is 0 (its own record holds no file data).
void fill_from_statx(FileEntry& e, const struct statx& st);
// statx of name relative to dirfd (AT_FDCWD for a full path); false when it fails.
bool statx_at(int dirfd, const char* name, bool follow, struct statx& st);

// Entry for a full path, attributes read following links (rename and new folder answers).
std::optional<FileEntry> entry_following(const std::string& path, std::string name);

OrderedJson to_json(const FileEntry& e);

} // namespace qv::files
