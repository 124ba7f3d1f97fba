#include "files/properties.hpp"

#include "core/fs.hpp"
#include "files/file_entry.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/tree_walk.hpp"
#include "files/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/statvfs.h>
#include <vector>

namespace qv::files {

namespace {
    std::optional<std::string> user_name(uid_t uid)
    {
        struct passwd pw, *res = nullptr;
        std::vector<char> buf(16384);
        if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res)
            return std::nullopt;
        return to_valid_utf8(res->pw_name);
    }

    std::optional<std::string> group_name(gid_t gid)
    {
        struct group gr, *res = nullptr;
        std::vector<char> buf(16384);
        if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) != 0 || !res)
            return std::nullopt;
        return to_valid_utf8(res->gr_name);
    }
}

std::string access_word(unsigned rwx)
{
    bool r = rwx & 4, w = rwx & 2, x = rwx & 1;
    if (r && w && x)
        return "Full control";
    if (r && w)
        return "Modify";
    if (w)
        return "Write";
    if (r)
        return "Read";
    return "Special";
}

Result<FileProperties> read_properties(const std::string& path)
{
    struct statx st;
    if (has_nul(path) || !statx_at(AT_FDCWD, path.c_str(), false, st))
        return fail("cannot read " + path + ": " + os_error_text(has_nul(path) ? EINVAL : errno));
    FileProperties p;
    p.is_symlink = S_ISLNK(st.stx_mode);
    bool dangling = false;
    if (p.is_symlink) {
        struct statx target;
        if (statx_at(AT_FDCWD, path.c_str(), true, target))
            st = target;
        else
            dangling = true;
    }
    p.dir = !dangling && S_ISDIR(st.stx_mode);
    if (p.dir) {
        if (UniqueDir d = open_dir_at(AT_FDCWD, path.c_str(), true)) {
            // A listing that breaks off part-way gives no count: what was counted is no count
            // the folder ever had.
            std::uint64_t n = 0;
            for (;;) {
                errno = 0;
                struct dirent* ent = ::readdir(d.get());
                if (!ent)
                    break;
                const char* nm = ent->d_name;
                if (!(nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))))
                    ++n;
            }
            if (errno == 0)
                p.item_count = n;
        }
    }
    p.name = file_display_name(path);
    p.path = path;
    p.size = p.dir || dangling ? 0 : st.stx_size;
    p.created_at = created_ms(st);
    p.modified_at = unix_ms(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    p.accessed_at = unix_ms(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    p.readonly = !dangling && mode_readonly(st.stx_mode);
    auto owner = user_name(st.stx_uid);
    auto group = group_name(st.stx_gid);
    p.owner = owner.value_or("Unknown");
    p.group = group;
    unsigned mode = st.stx_mode;
    p.permissions = std::vector<PermissionEntry> {
        { owner.value_or("Unknown"), access_word((mode >> 6) & 7) },
        { group.value_or("Unknown"), access_word((mode >> 3) & 7) },
        { "Everyone", access_word(mode & 7) },
    };
    return p;
}

namespace {
    std::int64_t mtime_ns(const struct stat& st)
    {
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }

    // Each folder measured, by device and inode, with its modification time from just before
    // its names were read.
    using FolderTimes = std::map<std::pair<dev_t, ino_t>, std::int64_t>;

    // The folder measured, opened afresh for each walk: name in dirfd (AT_FDCWD for a path),
    // with flags (O_NOFOLLOW, or 0) besides those of any folder.
    struct StartFolder {
        int dirfd;
        const std::string& name;
        int flags;
        Result<UniqueFd> operator()() const
        {
            UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
            if (!fd)
                return fail_os(errno);
            return fd;
        }
    };

    bool moved_away(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

    // One walk adding up the files. None when the walk saw the tree change under it: an entry
    // gone by the time it was looked at, a folder met twice, a folder that could no longer be
    // found where the walk left it.
    Result<std::optional<std::uint64_t>> sum_files(const StartFolder& start, FolderTimes& times)
    {
        UniqueFd fd = TRY(start());
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return fail_os(errno);
        times[{ st.st_dev, st.st_ino }] = mtime_ns(st);
        auto walk = TRY(FolderWalk::start(std::move(fd)));
        std::uint64_t total = 0;
        for (;;) {
            auto entry = walk.next();
            if (!entry)
                return std::nullopt;
            if (!*entry)
                return total;
            if (::fstatat((*entry)->dirfd, (*entry)->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (moved_away(errno))
                    return std::nullopt;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // A volume mounted inside is not part of this folder.
                if (is_other_volume((*entry)->dirfd, (*entry)->name.c_str(), st, walk.folder_dev()))
                    continue;
                auto entered = walk.enter(false);
                if (!entered && moved_away(entered.error().os_errno))
                    return std::nullopt;
                if (!entered)
                    continue; // a folder that cannot be opened adds 0
                if (*entered == FolderWalk::Entered::Loop || !times.emplace(std::pair { st.st_dev, st.st_ino }, mtime_ns(st)).second)
                    return std::nullopt;
            } else if (!S_ISLNK(st.st_mode)) {
                // A link adds nothing: it holds no file data of its own, and a linked folder is
                // never entered.
                total += static_cast<std::uint64_t>(st.st_size);
            }
        }
    }

    // A second, lighter walk over the folders alone: true when every folder measured is still
    // there, unchanged since its names were read, and no other has appeared. Then the names read
    // were, all at once, those of the tree at the end of the first walk, and its total is one
    // the tree had. (A file moved between two folders during the first walk changes both.)
    Result<bool> same_folders(const StartFolder& start, const FolderTimes& times)
    {
        UniqueFd fd = TRY(start());
        struct stat st;
        if (::fstat(fd.get(), &st) != 0)
            return fail_os(errno);
        auto top = times.find({ st.st_dev, st.st_ino });
        if (top == times.end() || top->second != mtime_ns(st))
            return false;
        auto walk = TRY(FolderWalk::start(std::move(fd)));
        std::size_t seen = 1;
        for (;;) {
            auto entry = walk.next();
            if (!entry)
                return false;
            if (!*entry)
                return seen == times.size();
            if ((*entry)->type != DT_DIR && (*entry)->type != DT_UNKNOWN)
                continue;
            if (::fstatat((*entry)->dirfd, (*entry)->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            if (!S_ISDIR(st.st_mode) || is_other_volume((*entry)->dirfd, (*entry)->name.c_str(), st, walk.folder_dev()))
                continue;
            auto known = times.find({ st.st_dev, st.st_ino });
            auto entered = walk.enter(false);
            if (!entered && known == times.end() && !moved_away(entered.error().os_errno))
                continue; // unreadable then and now
            if (!entered || *entered != FolderWalk::Entered::Yes || known == times.end() || known->second != mtime_ns(st))
                return false;
            ++seen;
        }
    }

    Result<std::uint64_t> measure(const StartFolder& start, const std::string& shown)
    {
        for (int attempt = 0; attempt < kFolderSizeAttempts; ++attempt) {
            FolderTimes times;
            auto total = TRY(sum_files(start, times));
            if (total && TRY(same_folders(start, times)))
                return *total;
        }
        return fail(shown + " kept changing while its size was measured");
    }
}

Result<std::uint64_t> folder_size(const std::string& path)
{
    if (has_nul(path))
        return fail_os(EINVAL);
    return measure({ AT_FDCWD, path, 0 }, path);
}

Result<std::uint64_t> folder_size_at(int dirfd, const std::string& name, const std::string& shown)
{
    return measure({ dirfd, name, O_NOFOLLOW }, shown);
}

Result<std::uint64_t> calculate_folder_size(const std::string& path)
{
    if (!is_folder(path))
        return fail(path + " is not a folder");
    auto size = folder_size(path);
    if (!size && size.error().code == ErrorCode::Os)
        return fail("cannot read " + path + ": " + size.error().message);
    return size;
}

Result<std::pair<std::uint64_t, std::uint64_t>> volume_free_space(const std::string& path)
{
    // Only a folder names a volume here: a file path fails as it does for the volume query of
    // other systems.
    struct statvfs v;
    if (has_nul(path))
        return fail("cannot read free space: " + os_error_text(EINVAL));
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0)
        return fail("cannot read free space: " + os_error_text(errno));
    if (!S_ISDIR(sb.st_mode))
        return fail("cannot read free space: " + os_error_text(ENOTDIR));
    if (::statvfs(path.c_str(), &v) != 0)
        return fail("cannot read free space: " + os_error_text(errno));
    return std::pair<std::uint64_t, std::uint64_t> { static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize,
        static_cast<std::uint64_t>(v.f_blocks) * v.f_frsize };
}

OrderedJson to_json(const FileProperties& p)
{
    OrderedJson j = OrderedJson::object();
    j["name"] = p.name;
    j["path"] = p.path;
    j["dir"] = p.dir;
    j["size"] = p.size;
    if (p.item_count)
        j["itemCount"] = *p.item_count;
    if (p.created_at)
        j["createdAt"] = *p.created_at;
    if (p.modified_at)
        j["modifiedAt"] = *p.modified_at;
    if (p.accessed_at)
        j["accessedAt"] = *p.accessed_at;
    j["readonly"] = p.readonly;
    j["isSymlink"] = p.is_symlink;
    if (p.owner)
        j["owner"] = *p.owner;
    if (p.group)
        j["group"] = *p.group;
    if (p.permissions) {
        OrderedJson arr = OrderedJson::array();
        for (const auto& e : *p.permissions)
            arr.push_back(OrderedJson { { "principal", e.principal }, { "access", e.access } });
        j["permissions"] = std::move(arr);
    }
    return j;
}

} // namespace qv::files
