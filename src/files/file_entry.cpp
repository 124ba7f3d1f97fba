#include "files/file_entry.hpp"

#include <fcntl.h>

namespace qv::files {

std::optional<std::uint64_t> unix_ms(std::int64_t sec, std::uint32_t nsec)
{
    if (sec < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(sec) * 1000 + nsec / 1000000;
}

std::optional<std::uint64_t> created_ms(const struct statx& st)
{
    if (!(st.stx_mask & STATX_BTIME) || (st.stx_btime.tv_sec == 0 && st.stx_btime.tv_nsec == 0))
        return std::nullopt;
    return unix_ms(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
}

std::optional<std::uint64_t> filetime_to_unix_ms(std::uint32_t low, std::uint32_t high)
{
    constexpr std::int64_t kEpoch = 116444736000000000LL;
    auto v = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    if (v < kEpoch)
        return std::nullopt;
    auto d = static_cast<std::uint64_t>(v - kEpoch);
    return (d / 10000000) * 1000 + (d % 10000000) / 10000;
}

bool statx_at(int dirfd, const char* name, bool follow, struct statx& st)
{
    int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return ::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

void fill_from_statx(FileEntry& e, const struct statx& st)
{
    e.dir = S_ISDIR(st.stx_mode);
    e.is_symlink = S_ISLNK(st.stx_mode);
    e.size = e.dir || e.is_symlink ? 0 : st.stx_size;
    e.modified_at = unix_ms(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    e.accessed_at = unix_ms(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    e.created_at = created_ms(st);
    e.readonly = !e.is_symlink && mode_readonly(st.stx_mode);
}

std::optional<FileEntry> entry_following(const std::string& path, std::string name)
{
    struct statx st;
    if (!statx_at(AT_FDCWD, path.c_str(), true, st))
        return std::nullopt;
    FileEntry e;
    e.name = std::move(name);
    e.path = path;
    fill_from_statx(e, st);
    e.is_symlink = false;
    return e;
}

OrderedJson to_json(const FileEntry& e)
{
    OrderedJson j = OrderedJson::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["dir"] = e.dir;
    j["size"] = e.size;
    if (e.modified_at)
        j["modifiedAt"] = *e.modified_at;
    if (e.created_at)
        j["createdAt"] = *e.created_at;
    if (e.accessed_at)
        j["accessedAt"] = *e.accessed_at;
    j["isSymlink"] = e.is_symlink;
    j["readonly"] = e.readonly;
    return j;
}

} // namespace qv::files
