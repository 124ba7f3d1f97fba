#include "files/path_ops.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "files/path_text.hpp"
#include "files/pending_ops.hpp"
#include "files/tree_walk.hpp"
#include "files/unique_fd.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <atomic>
#include <linux/fs.h>
#include <map>
#include <set>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace qv::files {

bool path_exists(const std::string& path)
{
    struct stat st;
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

bool path_occupied(const std::string& path)
{
    struct stat st;
    return !has_nul(path) && ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const std::string& path)
{
    struct stat st;
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string unique_dest_path(const std::string& folder, const std::string& name)
{
    // Every candidate is made to fit in a folder entry: a long name numbered as it is would
    // only fail later as too long.
    std::string first = join_path(folder, marked_name(name, ""));
    if (!path_occupied(first))
        return first;
    for (unsigned long long n = 2;; ++n) {
        std::string c = join_path(folder, marked_name(name, " (" + std::to_string(n) + ")"));
        if (!path_occupied(c))
            return c;
    }
}

namespace {
    Result<void> copy_file_data(int in, int out)
    {
        // copy_file_range lets the file system share or offload the copy; fall back to
        // plain reads and writes where it cannot.
        for (;;) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n == 0)
                return {};
            if (n > 0)
                continue;
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                break;
            return fail_os(errno);
        }
        std::vector<char> buf(1 << 20);
        for (;;) {
            ssize_t n = ::read(in, buf.data(), buf.size());
            if (n == 0)
                return {};
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail_os(errno);
            }
            std::size_t off = 0;
            while (off < static_cast<std::size_t>(n)) {
                ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n) - off);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail_os(errno);
                }
                off += static_cast<std::size_t>(w);
            }
        }
    }

    // One folder of a copy or removal. Only the levels nearest the walk's position keep their
    // descriptors open; a closed level is opened again through ".." of its child when the walk
    // climbs back, and must still be the same folder.
    struct WalkLevel {
        UniqueFd src, dst; // dst only for copies
        dev_t src_dev = 0, dst_dev = 0;
        ino_t src_ino = 0, dst_ino = 0;
        std::vector<std::string> names; // read whole, so the folder may be closed meanwhile
        std::size_t next = 0;
        struct stat st { }; // the source folder's own attributes
    };

    Result<UniqueFd> reopen_parent(int child, dev_t dev, ino_t ino)
    {
        dev_t d;
        ino_t i;
        UniqueFd fd = TRY(open_folder_at(child, "..", false, d, i));
        if (d != dev || i != ino)
            return fail_os(ENOENT); // the folder was moved away while the walk was below it
        return fd;
    }

    // Opens the levels of `stack` that the walk closed, before the top is left.
    Result<void> reopen_below_top(std::vector<WalkLevel>& stack)
    {
        if (stack.size() < 2)
            return {};
        WalkLevel& parent = stack[stack.size() - 2];
        const WalkLevel& top = stack.back();
        if (!parent.src)
            parent.src = TRY(reopen_parent(top.src.get(), parent.src_dev, parent.src_ino));
        if (top.dst && !parent.dst)
            parent.dst = TRY(reopen_parent(top.dst.get(), parent.dst_dev, parent.dst_ino));
        return {};
    }

    void push_level(std::vector<WalkLevel>& stack, WalkLevel level)
    {
        stack.push_back(std::move(level));
        if (stack.size() > kWalkOpenLevels) {
            WalkLevel& far = stack[stack.size() - 1 - kWalkOpenLevels];
            far.src.reset();
            far.dst.reset();
        }
    }

    // Copies one item that is not a folder; links are copied as links.
    // read_st receives the item as it was read (for a file, as it was opened).
    Result<void> copy_leaf(
        int sdir, const char* sname, int ddir, const char* dname, const struct stat& st, struct stat* read_st = nullptr)
    {
        if (read_st)
            *read_st = st;
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            ssize_t n = ::readlinkat(sdir, sname, target.data(), target.size());
            if (n < 0)
                return fail_os(errno);
            std::string t(target.data(), static_cast<std::size_t>(n));
            if (::symlinkat(t.c_str(), ddir, dname) != 0)
                return fail_os(errno);
            return {};
        }
        if (S_ISFIFO(st.st_mode)) {
            if (::mkfifoat(ddir, dname, st.st_mode & 07777) != 0)
                return fail_os(errno);
            return {};
        }
        if (!S_ISREG(st.st_mode))
            return fail_os(EOPNOTSUPP); // devices and sockets are not copied as data
        // The file was looked at a moment ago; a named pipe put in its place since must neither
        // hold the open nor be read as if it were the file.
        struct stat now;
        UniqueFd in = TRY(open_regular(sdir, sname, false, &now));
        if (read_st)
            *read_st = now;
        UniqueFd out(::openat(ddir, dname, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            return fail_os(errno);
        auto r = copy_file_data(in.get(), out.get());
        if (!r)
            return r;
        ::fchmod(out.get(), now.st_mode & 07777);
        struct timespec times[2] = { now.st_atim, now.st_mtim };
        ::futimens(out.get(), times);
        if (::close(out.release()) != 0)
            return fail_os(errno);
        return {};
    }

    // A volume mounted inside the tree is copied as the empty folder it is mounted on: the copy
    // keeps the tree's shape without pulling in a whole other disk (or share) that the person
    // may not even know is there.
    Result<void> copy_mount_point(int ddir, const char* dname, const struct stat& st)
    {
        if (::mkdirat(ddir, dname, 0700) != 0)
            return fail_os(errno);
        UniqueFd fd(::openat(ddir, dname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return fail_os(errno);
        ::fchmod(fd.get(), st.st_mode & 07777);
        struct timespec times[2] = { st.st_atim, st.st_mtim };
        ::futimens(fd.get(), times);
        return {};
    }

    Result<WalkLevel> open_copy_level(int sdir, const char* sname, int ddir, const char* dname, const struct stat& st)
    {
        if (::mkdirat(ddir, dname, 0700) != 0 && errno != EEXIST)
            return fail_os(errno);
        WalkLevel level;
        level.src = TRY(open_folder_at(sdir, sname, false, level.src_dev, level.src_ino));
        level.dst = TRY(open_folder_at(ddir, dname, false, level.dst_dev, level.dst_ino));
        level.names = TRY(read_names(level.src.get()));
        level.st = st;
        return level;
    }

    // Copies a tree of any depth in a loop, depth first, in the order the file system lists
    // each folder. failed_at receives the path text (below shown, the source's) of the entry
    // where a failure happened. A source folder that is one the copy itself made (reached
    // through a bind mount of the destination inside the source) ends the copy: it would
    // otherwise copy its own copy until the disk is full.
    std::int64_t stamp_ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

    void note_copied(CopyLog* log, std::string rel, const struct stat& st)
    {
        if (log)
            log->entries.push_back(
                CopiedEntry { std::move(rel), st.st_dev, st.st_ino, st.st_size, stamp_ns(st.st_mtim), S_ISDIR(st.st_mode) });
    }

    Result<void> copy_at(int sdir, const char* sname, int ddir, const char* dname, const std::string& shown,
        std::string& failed_at, CopyLog* log)
    {
        failed_at = shown;
        struct stat st;
        if (::fstatat(sdir, sname, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail_os(errno);
        if (!S_ISDIR(st.st_mode)) {
            struct stat read_st;
            TRYV(copy_leaf(sdir, sname, ddir, dname, st, &read_st));
            note_copied(log, "", read_st);
            return {};
        }
        std::vector<WalkLevel> stack;
        std::set<std::pair<dev_t, ino_t>> made;
        auto entry_path = [&](const std::string& n) {
            std::string p = shown;
            for (std::size_t i = 0; i + 1 < stack.size(); ++i)
                p = join_path(p, stack[i].names[stack[i].next - 1]);
            return join_path(p, n);
        };
        auto enter = [&](WalkLevel level) -> Result<void> {
            if (made.count({ level.src_dev, level.src_ino })) {
                failed_at = shown;
                return fail(kIntoItself);
            }
            made.insert({ level.dst_dev, level.dst_ino });
            push_level(stack, std::move(level));
            return {};
        };
        // Below the source, for the log.
        auto rel_path = [&](const std::string& n) {
            std::string p;
            for (std::size_t i = 0; i + 1 < stack.size(); ++i)
                p = p.empty() ? stack[i].names[stack[i].next - 1] : join_path(p, stack[i].names[stack[i].next - 1]);
            return p.empty() ? n : join_path(p, n);
        };
        {
            auto level = TRY(open_copy_level(sdir, sname, ddir, dname, st));
            struct stat opened = st;
            opened.st_dev = level.src_dev;
            opened.st_ino = level.src_ino;
            note_copied(log, "", opened);
            TRYV(enter(std::move(level)));
        }
        while (!stack.empty()) {
            WalkLevel& top = stack.back();
            if (top.next == top.names.size()) {
                // Mode last, so a read-only source folder can still be filled.
                ::fchmod(top.dst.get(), top.st.st_mode & 07777);
                struct timespec times[2] = { top.st.st_atim, top.st.st_mtim };
                ::futimens(top.dst.get(), times);
                TRYV(reopen_below_top(stack));
                stack.pop_back();
                continue;
            }
            const std::string& name = top.names[top.next++];
            failed_at = entry_path(name);
            stall_point("copy-entry");
            struct stat child;
            if (::fstatat(top.src.get(), name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
                return fail_os(errno);
            // A volume mounted inside is copied as an empty folder and never logged: its own
            // files were not copied, so a move leaves it where it is.
            if (S_ISDIR(child.st_mode) && is_other_volume(top.src.get(), name.c_str(), child, top.src_dev))
                TRYV(copy_mount_point(top.dst.get(), name.c_str(), child));
            else if (S_ISDIR(child.st_mode)) {
                auto level = TRY(open_copy_level(top.src.get(), name.c_str(), top.dst.get(), name.c_str(), child));
                struct stat opened = child;
                opened.st_dev = level.src_dev;
                opened.st_ino = level.src_ino;
                std::string rel = log ? rel_path(name) : std::string();
                TRYV(enter(std::move(level)));
                note_copied(log, std::move(rel), opened);
            } else {
                struct stat read_st;
                TRYV(copy_leaf(top.src.get(), name.c_str(), top.dst.get(), name.c_str(), child, &read_st));
                if (log)
                    note_copied(log, rel_path(name), read_st);
            }
        }
        failed_at = shown;
        return {};
    }

    // A failure at an entry inside the tree names that entry: the tree as a whole is named by
    // the caller, and "the tree" would not tell what stopped the removal.
    Error failure_at(const std::string& entry, int err) { return os_error(err).prefixed(entry + ": "); }
    Error mounted_at(const std::string& entry, int err)
    {
        return Error("a volume is mounted at " + entry, ErrorCode::Os, err);
    }

    // Removes a tree of any depth in a loop; links are removed, never followed. A volume mounted
    // inside the tree (or the item itself when it is one) is never emptied: like a link, it is
    // removed as an entry where the system allows that, and otherwise the removal fails there,
    // naming the mount point, the volume's files untouched. shown is the path text of name.
    Result<void> remove_at(int dirfd, const char* name, const std::string& shown)
    {
        if (::unlinkat(dirfd, name, 0) == 0)
            return {};
        if (errno != EISDIR && errno != EPERM)
            return fail_os(errno);
        int unlink_err = errno;
        struct stat st;
        if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail_os(errno);
        if (!S_ISDIR(st.st_mode))
            return fail_os(unlink_err);
        auto open_level = [](int parent, const char* n) -> Result<WalkLevel> {
            WalkLevel level;
            level.src = TRY(open_folder_at(parent, n, false, level.src_dev, level.src_ino));
            level.names = TRY(read_names(level.src.get()));
            return level;
        };
        {
            dev_t dev;
            ino_t ino;
            if (is_volume_root(TRY(open_folder_at(dirfd, name, false, dev, ino)).get())) {
                if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0)
                    return fail_with(mounted_at(shown, errno));
                return {};
            }
        }
        std::vector<WalkLevel> stack;
        // The path text of entry n of the innermost folder open.
        auto entry_path = [&](const std::string& n) {
            std::string p = shown;
            for (std::size_t i = 0; i + 1 < stack.size(); ++i)
                p = join_path(p, stack[i].names[stack[i].next - 1]);
            return join_path(p, n);
        };
        stack.push_back(TRY(open_level(dirfd, name)));
        while (!stack.empty()) {
            WalkLevel& top = stack.back();
            if (top.next == top.names.size()) {
                TRYV(reopen_below_top(stack));
                stack.pop_back();
                if (stack.empty()) {
                    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0)
                        return fail_os(errno);
                    continue;
                }
                const std::string& n = stack.back().names[stack.back().next - 1];
                if (::unlinkat(stack.back().src.get(), n.c_str(), AT_REMOVEDIR) != 0)
                    return fail_with(failure_at(entry_path(n), errno));
                continue;
            }
            const std::string& n = top.names[top.next++];
            if (::unlinkat(top.src.get(), n.c_str(), 0) == 0)
                continue;
            if (errno != EISDIR && errno != EPERM)
                return fail_with(failure_at(entry_path(n), errno));
            int err = errno;
            struct stat child;
            if (::fstatat(top.src.get(), n.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0)
                return fail_with(failure_at(entry_path(n), errno));
            if (!S_ISDIR(child.st_mode))
                return fail_with(failure_at(entry_path(n), err));
            if (is_other_volume(top.src.get(), n.c_str(), child, top.src_dev)) {
                if (::unlinkat(top.src.get(), n.c_str(), AT_REMOVEDIR) != 0)
                    return fail_with(mounted_at(entry_path(n), errno));
                continue;
            }
            auto level = open_level(top.src.get(), n.c_str());
            if (!level)
                return fail_with(level.error().prefixed(entry_path(n) + ": "));
            push_level(stack, std::move(*level));
        }
        return {};
    }
}

Result<void> copy_tree(const std::string& src, const std::string& dst, std::string* failed_at, CopyLog* log)
{
    std::string at = src;
    auto r = copy_tree_from(src, dst, at, log);
    if (failed_at)
        *failed_at = at;
    return r;
}

Result<void> copy_tree_from(const std::string& src, const std::string& dst, std::string& failed_at, CopyLog* log)
{
    failed_at = src;
    if (has_nul(src) || has_nul(dst))
        return fail_os(EINVAL);
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0)
        return fail_os(errno);
    if (S_ISDIR(st.st_mode)) {
        auto parent = parent_of(dst);
        if (parent && !parent->empty())
            TRYV(create_folders(*parent));
    }
    return copy_at(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), src, failed_at, log);
}

Result<void> remove_tree(const std::string& path)
{
    if (has_nul(path))
        return fail_os(EINVAL);
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/")
        return fail_os(EBUSY); // the root folder is never removed
    return remove_at(AT_FDCWD, p.c_str(), p);
}

Result<void> remove_tree_at(int dirfd, const std::string& name, const std::string& shown)
{
    if (has_nul(name) || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail_os(EINVAL);
    return remove_at(dirfd, name.c_str(), shown);
}

Result<void> rename_path(const std::string& from, const std::string& to)
{
    if (has_nul(from) || has_nul(to))
        return fail_os(EINVAL);
    if (same_path(from, to)) {
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0)
            return fail_os(errno);
        return {};
    }
    return rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

namespace {
    std::atomic<bool> forced_fallback { false };

    Result<void> rename_without_noreplace(int from_dir, const char* from, int to_dir, const char* to);

    // A folder, on a volume without the no-replace rename: a fresh folder under the new name
    // (its making fails on a taken name), every entry moved into it the same way, then the old
    // one removed, empty. Nobody knows the fresh folder's name before it exists, so nothing of
    // anybody else's is in it but what they saved into it since, which an entry's move never
    // replaces either.
    Result<void> move_folder_entries(int from_dir, const char* from, int to_dir, const char* to, const struct stat& st)
    {
        if (::mkdirat(to_dir, to, 0700) != 0)
            return fail_os(errno);
        dev_t sd, dd;
        ino_t si, di;
        auto src = open_folder_at(from_dir, from, false, sd, si);
        auto dst = open_folder_at(to_dir, to, false, dd, di);
        auto undo = [&](Error e) -> Result<void> {
            (void)::unlinkat(to_dir, to, AT_REMOVEDIR); // only when nothing went in yet
            return tl::unexpected(std::move(e));
        };
        if (!src)
            return undo(src.error());
        if (!dst)
            return undo(dst.error());
        if (sd != dd)
            return undo(os_error(EXDEV));
        auto names = read_names(src->get());
        if (!names)
            return undo(names.error());
        for (const auto& n : *names)
            TRYV(rename_without_noreplace(src->get(), n.c_str(), dst->get(), n.c_str()));
        ::fchmod(dst->get(), st.st_mode & 07777);
        struct timespec times[2] = { st.st_atim, st.st_mtim };
        ::futimens(dst->get(), times);
        if (::unlinkat(from_dir, from, AT_REMOVEDIR) != 0)
            return fail_os(errno);
        return {};
    }

    Result<void> rename_without_noreplace(int from_dir, const char* from, int to_dir, const char* to)
    {
        struct stat st;
        if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail_os(errno);
        if (S_ISDIR(st.st_mode))
            return move_folder_entries(from_dir, from, to_dir, to, st);
        // A second name first, which fails on a taken name; then the old one goes.
        if (::linkat(from_dir, from, to_dir, to, 0) != 0) {
            if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
                return fail_os(errno);
            // No second name here (a volume without links, or a file the system does not let
            // us link): the name is taken by an empty file of ours first, which fails on a taken
            // name, and only that file, unchanged, is then renamed over.
            struct stat mine;
            {
                UniqueFd held(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (!held)
                    return fail_os(errno);
                if (::fstat(held.get(), &mine) != 0)
                    return fail_os(errno);
            }
            struct stat now;
            if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != mine.st_dev
                || now.st_ino != mine.st_ino || now.st_size != 0)
                return fail_os(EEXIST);
            if (::renameat(from_dir, from, to_dir, to) != 0) {
                int err = errno;
                (void)::unlinkat(to_dir, to, 0);
                return fail_os(err);
            }
            return {};
        }
        if (::unlinkat(from_dir, from, 0) != 0) {
            int err = errno;
            (void)::unlinkat(to_dir, to, 0);
            return fail_os(err);
        }
        return {};
    }
}

void force_rename_fallback_for_tests(bool on) { forced_fallback = on; }

Result<void> rename_at(int from_dir, const char* from, int to_dir, const char* to)
{
    if (!forced_fallback.load(std::memory_order_relaxed)) {
        if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0)
            return {};
        if (errno != EINVAL && errno != ENOSYS)
            return fail_os(errno);
    }
    // A volume without the no-replace rename: never a check then a plain rename, which would
    // replace what somebody saved in the moment between.
    return rename_without_noreplace(from_dir, from, to_dir, to);
}

Result<void> create_folders(const std::string& path)
{
    if (has_nul(path))
        return fail_os(EINVAL);
    // Refused before the disk is touched: a deep name would otherwise cost one call per part.
    if (path.size() >= PATH_MAX)
        return fail_os(ENAMETOOLONG);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return fail_os(EEXIST);
    }
    // Find the deepest part that exists, then create the rest from there down, in a loop.
    std::vector<std::size_t> ends; // where each missing part ends, deepest first
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    for (;;) {
        ends.push_back(end);
        std::size_t slash = path.rfind('/', end - 1);
        if (slash == std::string::npos || slash == 0)
            break;
        std::size_t up = slash;
        while (up > 0 && path[up - 1] == '/')
            --up;
        if (up == 0)
            break;
        if (::stat(path.substr(0, up).c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return fail_os(ENOTDIR);
            break;
        }
        end = up;
    }
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        std::string part = path.substr(0, *it);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return fail_os(errno);
    }
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail_os(ENOTDIR);
    return {};
}

bool is_same_or_inside(const std::string& inner, const std::string& outer)
{
    // Device and inode, of inner and of each folder above it: path texts would miss a second
    // mount of outer (a bind mount) through which inner is reached.
    struct stat o;
    if (has_nul(inner) || has_nul(outer) || ::stat(outer.c_str(), &o) != 0)
        return false;
    UniqueFd cur(::open(inner.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!cur || ::fstat(cur.get(), &st) != 0)
        return false;
    for (;;) {
        if (st.st_dev == o.st_dev && st.st_ino == o.st_ino)
            return true;
        UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat ust;
        if (!up || ::fstat(up.get(), &ust) != 0)
            return false;
        if (ust.st_dev == st.st_dev && ust.st_ino == st.st_ino)
            return false; // the root: nothing above it
        cur = std::move(up);
        st = ust;
    }
}

std::string temp_path_in(const std::string& folder)
{
    return join_path(folder, ".quorvane-" + secure_random_hex(8) + ".part");
}

NameAt numbered_names(const std::string& name)
{
    return [name](unsigned long long n) {
        return marked_name(name, n == 1 ? std::string() : " (" + std::to_string(n) + ")");
    };
}

Result<std::string> commit_free(const std::string& temp, const std::string& folder, const NameAt& names)
{
    for (unsigned long long n = 1;; ++n) {
        std::string candidate = join_path(folder, names(n));
        if (path_occupied(candidate))
            continue;
        auto r = rename_at(AT_FDCWD, temp.c_str(), AT_FDCWD, candidate.c_str());
        if (r)
            return candidate;
        if (!r.error().is_os(EEXIST) && !r.error().is_os(ENOTEMPTY))
            return tl::unexpected(r.error());
        // Taken since it was looked at: the next name.
    }
}

Result<MoveOutcome> move_item(const std::string& from, const std::string& to, std::string* failed_at)
{
    if (failed_at)
        *failed_at = from;
    auto renamed = rename_path(from, to);
    if (renamed)
        return MoveOutcome {};
    // Only a move between volumes is done by copying; any other refusal (a read-only folder,
    // a name taken) is the answer, never a copy left beside an original that stays.
    if (!renamed.error().is_os(EXDEV))
        return tl::unexpected(renamed.error());
    auto folder = parent_of(to);
    if (!folder)
        return fail_os(EINVAL);
    PendingOp op;
    std::string temp = op.partial_in(folder->empty() ? "." : *folder);
    CopyLog log;
    if (auto r = copy_tree(from, temp, failed_at, &log); !r) {
        (void)remove_tree(temp);
        return tl::unexpected(r.error());
    }
    stall_point("move-commit");
    if (auto r = rename_path(temp, to); !r) {
        (void)remove_tree(temp);
        if (failed_at)
            *failed_at = from;
        return tl::unexpected(r.error());
    }
    stall_point("move-remove");
    MoveOutcome out;
    out.copied = true;
    if (auto kept = remove_copied(from, log); !kept)
        out.remove_error = kept.error();
    else if (!kept->empty())
        out.remove_error = Error(stays_text(from, *kept).substr(2));
    return out;
}

namespace {
    // The folders of a removal of copied entries, opened one component at a time below the
    // source (never through a link), each checked to be the folder the copy read.
    struct CopiedFolders {
        std::string root;
        std::map<std::string, std::pair<dev_t, ino_t>> ids; // by rel
        std::string open_rel;
        UniqueFd open_fd;
        bool open_valid = false;

        int open(const std::string& rel)
        {
            if (open_valid && open_rel == rel)
                return open_fd.get();
            open_valid = false;
            open_fd.reset();
            auto want = ids.find(rel);
            if (want == ids.end())
                return -1;
            UniqueFd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            std::size_t i = 0;
            while (cur && i < rel.size()) {
                std::size_t j = rel.find('/', i);
                if (j == std::string::npos)
                    j = rel.size();
                std::string part = rel.substr(i, j - i);
                cur.reset(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                i = j + 1;
            }
            struct stat st;
            if (!cur || ::fstat(cur.get(), &st) != 0 || st.st_dev != want->second.first
                || st.st_ino != want->second.second)
                return -1;
            open_rel = rel;
            open_fd = std::move(cur);
            open_valid = true;
            return open_fd.get();
        }
    };
}

Result<std::vector<std::string>> remove_copied(const std::string& src, const CopyLog& log)
{
    std::vector<std::string> kept;
    if (log.entries.empty() || has_nul(src))
        return kept;
    const CopiedEntry& root = log.entries.front();
    if (!root.folder) {
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0)
            return errno == ENOENT ? Result<std::vector<std::string>>(kept) : fail_os(errno);
        if (st.st_dev == root.dev && st.st_ino == root.ino && st.st_size == root.size
            && stamp_ns(st.st_mtim) == root.mtime_ns) {
            if (::unlink(src.c_str()) != 0)
                return fail_os(errno);
        } else
            kept.push_back("");
        return kept;
    }
    CopiedFolders folders;
    folders.root = src;
    for (const auto& e : log.entries)
        if (e.folder)
            folders.ids[e.rel] = { e.dev, e.ino };
    std::set<std::string> kept_set;
    auto keep = [&](const std::string& rel) {
        if (kept_set.insert(rel).second)
            kept.push_back(rel);
    };
    // Deepest first: the log has each folder before what it holds.
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) {
        const CopiedEntry& e = *it;
        if (e.rel.empty())
            continue;
        auto slash = e.rel.rfind('/');
        std::string parent = slash == std::string::npos ? std::string() : e.rel.substr(0, slash);
        std::string name = slash == std::string::npos ? e.rel : e.rel.substr(slash + 1);
        int dir = folders.open(parent);
        if (dir < 0) {
            // The folder was moved or replaced since: what is in it now is not what was copied.
            keep(parent);
            continue;
        }
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                keep(e.rel);
            continue;
        }
        if (st.st_dev != e.dev || st.st_ino != e.ino || S_ISDIR(st.st_mode) != e.folder
            || (!e.folder && (st.st_size != e.size || stamp_ns(st.st_mtim) != e.mtime_ns))) {
            keep(e.rel);
            continue;
        }
        if (!e.folder) {
            if (::unlinkat(dir, name.c_str(), 0) != 0)
                return fail_with(failure_at(join_path(src, e.rel), errno));
            continue;
        }
        if (folders.open_valid && folders.open_rel == e.rel)
            folders.open_valid = false;
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0)
            continue;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return fail_with(failure_at(join_path(src, e.rel), errno));
        int inner = folders.open(e.rel);
        if (inner >= 0)
            if (auto names = read_names(inner))
                for (const auto& n : *names)
                    if (!kept_set.count(join_path(e.rel, n)))
                        keep(join_path(e.rel, n));
    }
    if (::rmdir(src.c_str()) != 0) {
        if (errno == ENOENT)
            return kept;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return fail_with(failure_at(src, errno));
        int inner = folders.open("");
        if (inner >= 0)
            if (auto names = read_names(inner))
                for (const auto& n : *names)
                    if (!kept_set.count(n))
                        keep(n);
    }
    return kept;
}

std::string stays_text(const std::string& src, const std::vector<std::string>& kept)
{
    if (kept.empty())
        return {};
    constexpr std::size_t kNamed = 5;
    std::string names;
    for (std::size_t i = 0; i < kept.size() && i < kNamed; ++i)
        names += (i ? ", " : "") + (kept[i].empty() ? src : join_path(src, kept[i]));
    if (kept.size() > kNamed)
        names += " and " + std::to_string(kept.size() - kNamed) + " more";
    return "; " + names + (kept.size() == 1 ? " stays" : " stay")
        + " where it was: the copy did not take it as it is now (it was saved there or changed while the copy ran, "
          "or is another volume)";
}

} // namespace qv::files
