#include "files/tree_walk.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {

namespace {
    std::function<bool(const struct stat&)>& volume_root_probe()
    {
        static std::function<bool(const struct stat&)> probe;
        return probe;
    }

    bool probed_root(const struct stat& st)
    {
        const auto& probe = volume_root_probe();
        return probe && probe(st);
    }

    bool mount_root(int dirfd, const char* name, int flags)
    {
        struct statx sx;
        if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0)
            return false;
        return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    }
}

Result<UniqueFd> open_folder_at(int dirfd, const char* name, bool follow, dev_t& dev, ino_t& ino)
{
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return fail_os(errno);
    dev = st.st_dev;
    ino = st.st_ino;
    return fd;
}

Result<std::vector<std::string>> read_names(int dirfd, std::vector<unsigned char>* types)
{
    UniqueDir d = open_dir_at(dirfd, ".", true);
    if (!d)
        return fail_os(errno);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        struct dirent* ent = ::readdir(d.get());
        if (!ent) {
            if (errno)
                return fail_os(errno);
            return names;
        }
        const char* n = ent->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.emplace_back(n);
        if (types)
            types->push_back(ent->d_type);
    }
}

bool is_other_volume(int dirfd, const char* name, const struct stat& st, dev_t parent_dev)
{
    return st.st_dev != parent_dev || mount_root(dirfd, name, 0) || probed_root(st);
}

bool is_volume_root(int fd)
{
    struct stat self, up;
    if (::fstat(fd, &self) != 0)
        return false;
    if (::fstatat(fd, "..", &up, 0) == 0 && up.st_dev != self.st_dev)
        return true;
    return mount_root(fd, "", AT_EMPTY_PATH) || probed_root(self);
}

void set_volume_root_probe_for_tests(std::function<bool(const struct stat&)> probe)
{
    volume_root_probe() = std::move(probe);
}

Result<FolderWalk> FolderWalk::start(UniqueFd folder)
{
    struct stat st;
    if (!folder || ::fstat(folder.get(), &st) != 0)
        return fail_os(folder ? errno : EBADF);
    Level level;
    level.names = TRY(read_names(folder.get(), &level.types));
    level.fd = std::move(folder);
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    FolderWalk walk;
    walk.m_levels.push_back(std::move(level));
    return walk;
}

Result<void> FolderWalk::reopen_parent_of_top()
{
    Level& parent = m_levels[m_levels.size() - 2];
    if (parent.fd)
        return {};
    const Level& top = m_levels.back();
    dev_t dev;
    ino_t ino;
    if (!top.via_link) {
        parent.fd = TRY(open_folder_at(top.fd.get(), "..", false, dev, ino));
    } else {
        // The way down, from the nearest folder still open (the start folder always is).
        std::size_t from = m_levels.size() - 2;
        while (!m_levels[from].fd)
            --from;
        UniqueFd cur(::fcntl(m_levels[from].fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!cur)
            return fail_os(errno);
        for (std::size_t i = from + 1; i < m_levels.size() - 1; ++i) {
            const Level& above = m_levels[i - 1];
            cur = TRY(open_folder_at(cur.get(), above.names[above.next - 1].c_str(), m_levels[i].via_link, dev, ino));
            if (dev != m_levels[i].dev || ino != m_levels[i].ino)
                return fail_os(ENOENT);
        }
        parent.fd = std::move(cur);
        dev = parent.dev;
        ino = parent.ino;
    }
    if (dev != parent.dev || ino != parent.ino) {
        parent.fd.reset();
        return fail_os(ENOENT); // the folder was moved away while the walk was below it
    }
    return {};
}

Result<std::optional<FolderWalk::Entry>> FolderWalk::next()
{
    m_entry_pending = false;
    for (;;) {
        Level& top = m_levels.back();
        if (top.next < top.names.size()) {
            m_entry_pending = true;
            const std::size_t at = top.next++;
            return Entry { top.fd.get(), top.names[at], top.types[at] };
        }
        if (m_levels.size() == 1)
            return std::nullopt;
        TRYV(reopen_parent_of_top());
        m_levels.pop_back();
    }
}

Result<FolderWalk::Entered> FolderWalk::enter(bool follow)
{
    if (!m_entry_pending)
        return fail_os(EINVAL);
    m_entry_pending = false;
    const Level& top = m_levels.back();
    Level level;
    level.fd = TRY(open_folder_at(top.fd.get(), top.names[top.next - 1].c_str(), follow, level.dev, level.ino));
    for (const auto& l : m_levels)
        if (l.dev == level.dev && l.ino == level.ino)
            return Entered::Loop;
    level.names = TRY(read_names(level.fd.get(), &level.types));
    level.via_link = follow;
    m_levels.push_back(std::move(level));
    if (m_levels.size() > kWalkOpenLevels + 1)
        m_levels[m_levels.size() - 1 - kWalkOpenLevels].fd.reset();
    return Entered::Yes;
}

} // namespace qv::files
