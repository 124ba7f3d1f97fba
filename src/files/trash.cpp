#include "files/trash.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "files/mounts.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/properties.hpp"
#include "files/unique_fd.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qv::files {

namespace {
    constexpr std::string_view kInfoExt = ".trashinfo";
    constexpr std::size_t kMaxInfoBytes = 64 * 1024;
    constexpr std::size_t kMaxSizesBytes = 16u << 20;

    // One trash folder, held open: its own folder and its files and info folders, each opened
    // without following a link and checked to be a real folder of the person. Every item is
    // then read, moved and removed relative to these folders, so a link in their place (a
    // crafted disk whose files folder leads to the person's documents) is never followed.
    struct TrashDir {
        std::string root; // path text of the trash folder, for ids and messages
        std::string topdir; // base of relative paths; empty for the home trash
        UniqueFd dir, files, info;
    };

    std::string home_trash_root()
    {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data && *data == '/')
            return join_path(data, "Trash");
        const char* home = std::getenv("HOME");
        return join_path(join_path(home ? home : "/", ".local/share"), "Trash");
    }

    std::optional<std::string> real_path(const std::string& p)
    {
        char buf[PATH_MAX];
        if (!::realpath(p.c_str(), buf))
            return std::nullopt;
        return std::string(buf);
    }

    std::string uid_text() { return std::to_string(::getuid()); }

    // The folder name in parent, opened without following a link, when it is a real folder
    // owned by the person.
    std::optional<UniqueFd> open_own_dir(int parent, const char* name)
    {
        UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            return std::nullopt;
        return fd;
    }

    std::optional<UniqueFd> make_own_dir(int parent, const char* name)
    {
        if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
            return std::nullopt;
        return open_own_dir(parent, name);
    }

    // The trash folder name in parent (a folder already checked), with its files and info
    // folders; create makes what is missing.
    std::optional<TrashDir> open_trash_in(
        int parent, const char* name, const std::string& root, const std::string& topdir, bool create)
    {
        auto dir = create ? make_own_dir(parent, name) : open_own_dir(parent, name);
        if (!dir)
            return std::nullopt;
        auto files = create ? make_own_dir(dir->get(), "files") : open_own_dir(dir->get(), "files");
        auto info = create ? make_own_dir(dir->get(), "info") : open_own_dir(dir->get(), "info");
        if (!files || !info)
            return std::nullopt;
        return TrashDir { root, topdir, std::move(*dir), std::move(*files), std::move(*info) };
    }

    // The home trash; the folders above it are the person's own and are taken as they are.
    std::optional<TrashDir> open_home_trash(bool create)
    {
        std::string root = home_trash_root();
        auto parent = parent_of(root).value_or("/");
        if (create && !create_folders(parent))
            return std::nullopt;
        UniqueFd up(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up)
            return std::nullopt;
        auto real = real_path(parent);
        return open_trash_in(up.get(), "Trash", join_path(real.value_or(parent), "Trash"), "", create);
    }

    // The trashes of a volume: $topdir/.Trash/$uid when the administrator provided a sticky,
    // real .Trash folder, and $topdir/.Trash-$uid.
    std::optional<TrashDir> open_shared_volume_trash(int top, const std::string& topdir, bool create)
    {
        UniqueFd shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!shared || ::fstat(shared.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))
            return std::nullopt;
        return open_trash_in(
            shared.get(), uid_text().c_str(), join_path(join_path(topdir, ".Trash"), uid_text()), topdir, create);
    }
    std::optional<TrashDir> open_own_volume_trash(int top, const std::string& topdir, bool create)
    {
        std::string name = ".Trash-" + uid_text();
        return open_trash_in(top, name.c_str(), join_path(topdir, name), topdir, create);
    }

    // The trash of a volume other than the home one, made where missing.
    Result<TrashDir> volume_trash(const std::string& topdir)
    {
        UniqueFd top(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (top) {
            if (auto t = open_shared_volume_trash(top.get(), topdir, true))
                return std::move(*t);
            if (auto t = open_own_volume_trash(top.get(), topdir, true))
                return std::move(*t);
        }
        return fail("no usable trash folder on its volume");
    }

    bool same_folder(int a, int b)
    {
        struct stat x, y;
        return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    }

    // Every usable trash folder: the home trash first, then those of mounted volumes.
    std::vector<TrashDir> existing_trash_dirs()
    {
        std::vector<TrashDir> out;
        auto add = [&](std::optional<TrashDir> t) {
            if (!t)
                return;
            for (const auto& o : out)
                if (same_folder(o.dir.get(), t->dir.get()))
                    return;
            out.push_back(std::move(*t));
        };
        add(open_home_trash(false));
        for (const auto& m : read_mounts()) {
            // Kernel file systems hold no trash; autofs points would be mounted by the look-up.
            if (m.fs_type == "proc" || m.fs_type == "sysfs" || m.fs_type.rfind("cgroup", 0) == 0
                || m.fs_type == "devpts" || m.fs_type == "autofs")
                continue;
            UniqueFd top(::open(m.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!top)
                continue;
            add(open_shared_volume_trash(top.get(), m.path, false));
            add(open_own_volume_trash(top.get(), m.path, false));
        }
        return out;
    }

    bool is_info_name(std::string_view n)
    {
        return n.size() > kInfoExt.size() && n.substr(n.size() - kInfoExt.size()) == kInfoExt;
    }

    // The trash folder of dirs (existing_trash_dirs(), looked up once for a batch of ids) that
    // holds the id's .trashinfo file, when the id names one of its records: the id's folder must
    // be that trash's info folder itself (by device and inode), and the record a regular file
    // there. The stem names the contents beside the record, so it must be a plain name: "." or
    // ".." would name the files folder itself or the whole trash.
    const TrashDir* trash_of_id(const std::vector<TrashDir>& dirs, const std::string& id, std::string& stem)
    {
        if (has_nul(id))
            return nullptr;
        auto name = last_component(id);
        auto parent = parent_of(id);
        if (!name || !parent || parent->empty() || !is_info_name(*name))
            return nullptr;
        std::string s = name->substr(0, name->size() - kInfoExt.size());
        if (s.empty() || s == "." || s == "..")
            return nullptr;
        UniqueFd folder(::open(parent->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return nullptr;
        for (const auto& t : dirs) {
            if (!same_folder(folder.get(), t.info.get()))
                continue;
            struct stat st;
            if (::fstatat(t.info.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                return nullptr;
            stem = std::move(s);
            return &t;
        }
        return nullptr;
    }

    // A regular file in an open folder, read without following a link or waiting on a pipe.
    std::optional<std::string> read_at(int dirfd, const std::string& name, std::size_t max)
    {
        auto fd = open_regular(dirfd, name.c_str(), false);
        if (!fd)
            return std::nullopt;
        auto text = read_fd_prefix(fd->get(), max);
        if (!text)
            return std::nullopt;
        return std::move(*text);
    }

    std::optional<TrashInfo> read_info(const TrashDir& t, const std::string& stem)
    {
        auto text = read_at(t.info.get(), stem + std::string(kInfoExt), kMaxInfoBytes);
        if (!text)
            return std::nullopt;
        return parse_trashinfo(*text, t.topdir);
    }

    bool unreserved(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~' || c == '/';
    }

    std::string local_time_text(std::time_t t)
    {
        std::tm tm {};
        ::localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
        return buf;
    }

    std::optional<std::int64_t> parse_local_time(std::string_view s)
    {
        std::tm tm {};
        std::string text(s.substr(0, 19));
        const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        if (!end || *end)
            return std::nullopt;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        if (t < 0)
            return std::nullopt;
        return static_cast<std::int64_t>(t) * 1000;
    }

    // The trash's directorysizes cache: one line "size mtime encoded-name" per trashed folder,
    // so the listing shows a folder's size as it was when it was deleted.
    std::map<std::string, std::uint64_t> read_directory_sizes(const TrashDir& t)
    {
        std::map<std::string, std::uint64_t> sizes;
        auto text = read_at(t.dir.get(), "directorysizes", kMaxSizesBytes);
        if (!text)
            return sizes;
        std::size_t pos = 0;
        while (pos < text->size()) {
            auto end = text->find('\n', pos);
            if (end == std::string::npos)
                end = text->size();
            std::string_view line(text->data() + pos, end - pos);
            pos = end + 1;
            auto a = line.find(' ');
            auto b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos)
                continue;
            auto name = trash_path_decode(line.substr(b + 1));
            std::string num(line.substr(0, a));
            if (!name || num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
                continue;
            sizes[*name] = std::strtoull(num.c_str(), nullptr, 10);
        }
        return sizes;
    }

    // Replaces the file name in the open folder dir with content, through a fresh file renamed
    // over it.
    void write_at(int dir, const std::string& name, const std::string& content)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string temp = "." + name + "." + secure_random_hex(4) + ".part";
            UniqueFd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd && errno == EEXIST)
                continue;
            if (!fd)
                return;
            if (write_fully(fd.get(), content) && ::fsync(fd.get()) == 0 && fd.close() == 0
                && ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0)
                return;
            ::unlinkat(dir, temp.c_str(), 0);
            return;
        }
    }

    // Rewrites the cache with the entry for name replaced (or removed when size is none).
    void update_directory_sizes(const TrashDir& t, const std::string& name, std::optional<std::uint64_t> size)
    {
        std::string old = read_at(t.dir.get(), "directorysizes", kMaxSizesBytes).value_or("");
        std::string out, encoded = trash_path_encode(name);
        std::size_t pos = 0;
        while (pos < old.size()) {
            auto end = old.find('\n', pos);
            if (end == std::string::npos)
                end = old.size();
            std::string_view line(old.data() + pos, end - pos);
            pos = end + 1;
            auto b = line.find(' ', line.find(' ') + 1);
            if (line.empty() || (b != std::string_view::npos && line.substr(b + 1) == encoded))
                continue;
            out += line;
            out += '\n';
        }
        if (size) {
            struct stat st;
            std::string info = name + std::string(kInfoExt);
            long long mtime = ::fstatat(t.info.get(), info.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                ? static_cast<long long>(st.st_mtime)
                : 0;
            out += std::to_string(*size) + " " + std::to_string(mtime) + " " + encoded + "\n";
        }
        if (out != old)
            write_at(t.dir.get(), "directorysizes", out);
    }

    // The .trashinfo of an item, written under a fresh name before the item moves next to it.
    // Both names fit in a folder entry: the record's name is the item's with ".trashinfo" after
    // it. Flushed to disk at once when durable; a batch flushes all its records with one sync.
    // Answers the name the item is to take in files/.
    Result<std::string> write_record(const TrashDir& t, const std::string& abs, const std::string& name, bool durable)
    {
        if (abs == t.root || abs.rfind(t.root + "/", 0) == 0)
            return fail("it is already in the Recycle Bin");
        std::string recorded = abs;
        if (!t.topdir.empty())
            recorded = t.topdir == "/" ? abs.substr(1) : abs.substr(t.topdir.size() + 1);
        std::string info_text = "[Trash Info]\nPath=" + trash_path_encode(recorded)
            + "\nDeletionDate=" + local_time_text(std::time(nullptr)) + "\n";
        constexpr std::size_t kLimit = kMaxNameBytes - kInfoExt.size();
        for (unsigned long long n = 1;; ++n) {
            std::string cand = marked_name(name, n == 1 ? std::string() : "." + std::to_string(n), kLimit);
            std::string info = cand + std::string(kInfoExt);
            UniqueFd fd(
                ::openat(t.info.get(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) {
                if (errno == EEXIST)
                    continue;
                return fail_os(errno);
            }
            struct stat st;
            if (::fstatat(t.files.get(), cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                ::unlinkat(t.info.get(), info.c_str(), 0);
                continue;
            }
            auto w = write_fully(fd.get(), info_text);
            if (w && durable && ::fsync(fd.get()) != 0)
                w = fail_os(errno);
            if (!w) {
                ::unlinkat(t.info.get(), info.c_str(), 0);
                return tl::unexpected(w.error());
            }
            return cand;
        }
    }

    // Moves the item next to its record; a failure takes the record back. Answers the record's
    // id, as the listing names it.
    Result<std::string> move_beside_record(const TrashDir& t, const std::string& abs, const std::string& cand)
    {
        std::string info = cand + std::string(kInfoExt);
        auto r = rename_at(AT_FDCWD, abs.c_str(), t.files.get(), cand.c_str());
        if (!r) {
            ::unlinkat(t.info.get(), info.c_str(), 0);
            return tl::unexpected(r.error());
        }
        struct stat st;
        if (::fstatat(t.files.get(), cand.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            auto size = folder_size_at(t.files.get(), cand, join_path(join_path(t.root, "files"), cand));
            if (size)
                update_directory_sizes(t, cand, *size);
        }
        return join_path(join_path(t.root, "info"), info);
    }

    Result<std::string> move_into_trash(const TrashDir& t, const std::string& abs, const std::string& name)
    {
        for (;;) {
            auto cand = TRY(write_record(t, abs, name, true));
            auto r = move_beside_record(t, abs, cand);
            if (r || !r.error().is_os(EEXIST))
                return r;
        }
    }

    // What a batch of deletions looks up once: the mount table, the home trash and the trash
    // of each volume met. Two thousand items would otherwise read the mount table and open
    // the trash folders two thousand times.
    class TrashTargets {
    public:
        TrashTargets()
            : m_mounts(read_mounts())
        {
        }

        struct Place {
            const TrashDir* trash = nullptr;
            bool home = false;
            std::string abs, name;
        };

        // The trash an item goes to: the home trash when the item shares its file system, else
        // the trash of the item's own volume.
        Result<Place> place_of(const std::string& input, bool skip_home = false)
        {
            auto name = last_component(input);
            if (!name || *name == "." || has_nul(input))
                return fail_os(EINVAL);
            auto parent = parent_of(input).value_or("");
            auto real_parent = real_path(parent.empty() ? "." : parent);
            if (!real_parent)
                return fail_os(errno);
            std::string abs = join_path(*real_parent, *name);
            struct stat item;
            if (::lstat(abs.c_str(), &item) != 0)
                return fail_os(errno);
            if (abs == "/" || mount_point_of(m_mounts, abs) == abs)
                return fail_os(EBUSY); // a mount point cannot move into a trash on its own volume
            if (!m_home_looked) {
                m_home_looked = true;
                std::string home_root = home_trash_root();
                auto home_parent = parent_of(home_root).value_or("/");
                TRYV(create_folders(home_parent));
                struct stat hs;
                if (::stat(home_parent.c_str(), &hs) == 0)
                    m_home_dev = hs.st_dev;
            }
            if (!skip_home && m_home_dev && *m_home_dev == item.st_dev) {
                if (!m_home)
                    m_home = open_home_trash(true);
                if (!m_home)
                    return fail("no usable trash folder on its volume");
                return Place { &*m_home, true, abs, *name };
            }
            std::string topdir = mount_point_of(m_mounts, abs);
            struct stat ts;
            if (::stat(topdir.c_str(), &ts) != 0 || ts.st_dev != item.st_dev)
                return fail("no usable trash folder on its volume");
            auto it = m_volumes.find(topdir);
            if (it == m_volumes.end())
                it = m_volumes.emplace(topdir, volume_trash(topdir)).first;
            if (!it->second)
                return tl::unexpected(it->second.error());
            return Place { &*it->second, false, abs, *name };
        }

        // One item, its record flushed on its own. A bind mount of the home file system (the
        // rename then fails with EXDEV) falls through to the volume's trash.
        Result<std::string> trash_one(const std::string& input)
        {
            auto place = TRY(place_of(input));
            auto r = move_into_trash(*place.trash, place.abs, place.name);
            if (r || !place.home || !r.error().is_os(EXDEV))
                return r;
            place = TRY(place_of(input, true));
            return move_into_trash(*place.trash, place.abs, place.name);
        }

        // Many items: every record is written first, then flushed with one sync of each volume
        // involved, then the items move; a record flushed one by one would cost a disk flush per
        // item. An item whose move meets a surprise (its trash name taken meanwhile, a bind mount)
        // goes on its own.
        TrashBatch trash_many(const std::vector<std::string>& paths)
        {
            TrashBatch out;
            out.ids.resize(paths.size());
            struct Pending {
                std::size_t index;
                Place place;
                std::string cand;
            };
            std::vector<Pending> pending;
            std::vector<std::optional<Error>> errors(paths.size());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                auto place = place_of(paths[i]);
                if (!place) {
                    errors[i] = place.error();
                    continue;
                }
                auto cand = write_record(*place->trash, place->abs, place->name, false);
                if (!cand) {
                    errors[i] = cand.error();
                    continue;
                }
                pending.push_back(Pending { i, std::move(*place), std::move(*cand) });
            }
            std::vector<const TrashDir*> synced;
            for (const auto& p : pending)
                if (std::find(synced.begin(), synced.end(), p.place.trash) == synced.end()) {
                    synced.push_back(p.place.trash);
                    if (::syncfs(p.place.trash->info.get()) != 0)
                        ::sync();
                }
            for (auto& p : pending) {
                auto r = move_beside_record(*p.place.trash, p.place.abs, p.cand);
                if (!r && (r.error().is_os(EEXIST) || r.error().is_os(EXDEV)))
                    r = trash_one(paths[p.index]);
                if (r)
                    out.ids[p.index] = std::move(*r);
                else
                    errors[p.index] = r.error();
            }
            for (std::size_t i = 0; i < paths.size(); ++i)
                if (errors[i])
                    out.failures.push_back("cannot delete " + paths[i] + ": " + errors[i]->message);
            return out;
        }

    private:
        std::vector<MountPoint> m_mounts;
        bool m_home_looked = false;
        std::optional<dev_t> m_home_dev;
        std::optional<TrashDir> m_home;
        std::map<std::string, Result<TrashDir>> m_volumes;
    };

    std::string restore_cause(const Error& e)
    {
        if (e.is_os(EEXIST))
            return "an item with that name already exists";
        return e.message;
    }
}

std::string trash_path_encode(std::string_view path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (unreserved(c))
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> trash_path_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    if (has_nul(out))
        return std::nullopt;
    return out;
}

std::optional<TrashInfo> parse_trashinfo(std::string_view text, std::string_view topdir)
{
    bool in_group = false;
    std::optional<std::string> path;
    std::optional<std::int64_t> when;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            in_group = line == "[Trash Info]";
            continue;
        }
        if (!in_group)
            continue;
        if (line.rfind("Path=", 0) == 0 && !path)
            path = trash_path_decode(line.substr(5));
        else if (line.rfind("DeletionDate=", 0) == 0 && !when)
            when = parse_local_time(line.substr(13));
    }
    if (!path || path->empty())
        return std::nullopt;
    TrashInfo info;
    info.path = (*path)[0] == '/' ? *path : join_path(topdir.empty() ? "/" : topdir, *path);
    info.deleted_at_ms = when;
    return info;
}

TrashBatch trash_batch(const std::vector<std::string>& paths)
{
    TrashTargets targets;
    return targets.trash_many(paths);
}

Result<std::string> trash_item(const std::string& path)
{
    TrashTargets targets;
    return targets.trash_one(path);
}

Result<void> trash_items(const std::vector<std::string>& paths)
{
    auto batch = trash_batch(paths);
    if (batch.failures.empty())
        return {};
    std::string text;
    for (const auto& f : batch.failures)
        text += (text.empty() ? "" : "; ") + f;
    return fail(text);
}

std::vector<TrashItem> list_trash()
{
    std::vector<TrashItem> items;
    for (const auto& t : existing_trash_dirs()) {
        std::string info_dir = join_path(t.root, "info");
        UniqueDir d = open_dir_at(t.info.get(), ".", true);
        if (!d)
            continue;
        auto dir_sizes = read_directory_sizes(t);
        while (struct dirent* ent = ::readdir(d.get())) {
            std::string_view n(ent->d_name);
            // Names that are not UTF-8 are listed too: the pages get them in page form.
            if (!is_info_name(n))
                continue;
            std::string stem(n.substr(0, n.size() - kInfoExt.size()));
            auto info = read_info(t, stem);
            if (!info)
                continue;
            TrashItem item;
            item.id = join_path(info_dir, std::string(n));
            item.original_path = info->path;
            item.name = file_display_name(item.original_path);
            struct stat st;
            if (::fstatat(t.files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
                item.size = static_cast<std::uint64_t>(st.st_size);
            else if (auto it = dir_sizes.find(stem); it != dir_sizes.end())
                item.size = it->second;
            item.dir = ::fstatat(t.files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            if (info->deleted_at_ms && *info->deleted_at_ms >= 0)
                item.deleted_at_ms = static_cast<std::uint64_t>(*info->deleted_at_ms);
            items.push_back(std::move(item));
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) {
        if (!a.deleted_at_ms || !b.deleted_at_ms)
            return a.deleted_at_ms.has_value() && !b.deleted_at_ms.has_value();
        return *a.deleted_at_ms > *b.deleted_at_ms;
    });
    return items;
}

namespace {
    // Why a record's original path cannot be where its item comes back to, checked before any
    // folder of it is made: a record names its place as text, and a crafted one on a removable
    // disk could name a place anywhere (the person's ~/.ssh). An item comes back only onto the
    // volume whose trash holds it, below that volume's top folder, through no "." or "..".
    std::optional<std::string> outside_volume(const TrashDir& t, const std::string& path)
    {
        const char* refused = "it was not deleted from this volume";
        if (path.empty() || path[0] != '/')
            return refused;
        for (std::size_t i = 0; i < path.size();) {
            std::size_t j = path.find('/', i);
            if (j == std::string::npos)
                j = path.size();
            std::string_view part(path.data() + i, j - i);
            if (part == "." || part == "..")
                return refused;
            i = j + 1;
        }
        if (!t.topdir.empty() && t.topdir != "/" && path.rfind(t.topdir + "/", 0) != 0)
            return refused;
        struct stat files, there;
        if (::fstat(t.files.get(), &files) != 0)
            return last_os_error();
        // The deepest folder of the path that exists now must be on the trash's own volume.
        std::string p = parent_of(path).value_or("/");
        while (::stat(p.c_str(), &there) != 0) {
            auto up = parent_of(p);
            if (!up || up->empty() || *up == p)
                return refused;
            p = *up;
        }
        if (there.st_dev != files.st_dev)
            return refused;
        return std::nullopt;
    }

    // The record's item as it is now: none when the record or its contents are gone.
    std::optional<TrashedItem> trashed_at(const TrashDir& t, const std::string& stem)
    {
        auto info = read_info(t, stem);
        if (!info)
            return std::nullopt;
        struct statx sx;
        if (::statx(t.files.get(), stem.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_INO | STATX_BTIME, &sx) != 0)
            return std::nullopt;
        TrashedItem out;
        out.original_path = info->path;
        out.deleted_at_ms = info->deleted_at_ms;
        out.id.dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out.id.ino = static_cast<ino_t>(sx.stx_ino);
        if (sx.stx_mask & STATX_BTIME)
            out.id.born_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
        return out;
    }

    Result<void> restore_one(
        const std::vector<TrashDir>& dirs, const std::string& id, const TrashedItem* was = nullptr)
    {
        std::string stem;
        const TrashDir* t = trash_of_id(dirs, id, stem);
        if (!t)
            return fail(was ? std::string(kNoLongerInTrash) : "not a Recycle Bin item: " + id);
        if (was) {
            auto now = trashed_at(*t, stem);
            if (!now || !(*now == *was))
                return fail(std::string(kNoLongerInTrash));
        }
        auto info = read_info(*t, stem);
        if (!info)
            return fail("cannot read Recycle Bin entry: " + id);
        struct stat st;
        if (::fstatat(t->files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail("the Recycle Bin item's contents are missing: " + info->path);
        if (has_nul(info->path))
            return fail("cannot restore " + info->path + ": " + os_error_text(EINVAL));
        if (auto why = outside_volume(*t, info->path))
            return fail("cannot restore " + info->path + ": " + *why);
        if (auto parent = parent_of(info->path); parent && !parent->empty()) {
            if (auto r = create_folders(*parent); !r)
                return fail("cannot recreate " + *parent + ": " + r.error().message);
        }
        if (auto r = rename_at(t->files.get(), stem.c_str(), AT_FDCWD, info->path.c_str()); !r)
            return fail("cannot restore " + info->path + ": " + restore_cause(r.error()));
        ::unlinkat(t->info.get(), (stem + std::string(kInfoExt)).c_str(), 0);
        update_directory_sizes(*t, stem, std::nullopt);
        return {};
    }

}

Result<void> restore_trash(const std::vector<std::string>& ids)
{
    // Each item whose place is free comes back, whatever happens to the others; what could not
    // come back is named at the end, one sentence per item.
    const auto dirs = existing_trash_dirs();
    std::string failed;
    for (const auto& id : ids)
        if (auto r = restore_one(dirs, id); !r)
            failed += (failed.empty() ? "" : "; ") + r.error().message;
    if (!failed.empty())
        return fail(failed);
    return {};
}

std::optional<TrashedItem> trashed_item(const std::string& id)
{
    const auto dirs = existing_trash_dirs();
    std::string stem;
    const TrashDir* t = trash_of_id(dirs, id, stem);
    if (!t)
        return std::nullopt;
    return trashed_at(*t, stem);
}

Result<void> restore_trashed(const std::string& id, const TrashedItem& was)
{
    return restore_one(existing_trash_dirs(), id, &was);
}

Result<void> delete_trash_items(const std::vector<std::string>& ids)
{
    const auto dirs = existing_trash_dirs();
    for (const auto& id : ids) {
        std::string stem;
        const TrashDir* t = trash_of_id(dirs, id, stem);
        if (!t)
            return fail("not a Recycle Bin item: " + id);
        // The record stays while its contents do: a listed item is never silently orphaned.
        struct stat st;
        if (::fstatat(t->files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (auto r = remove_tree_at(t->files.get(), stem, join_path(join_path(t->root, "files"), stem)); !r)
                return fail("cannot remove " + id + ": " + r.error().message);
        }
        if (::unlinkat(t->info.get(), (stem + std::string(kInfoExt)).c_str(), 0) != 0)
            return fail("cannot remove " + id + ": " + last_os_error());
        update_directory_sizes(*t, stem, std::nullopt);
    }
    return {};
}

OrderedJson to_json(const TrashItem& t)
{
    return OrderedJson { { "id", t.id }, { "name", t.name }, { "originalPath", t.original_path }, { "size", t.size },
        { "deletedAtMs", t.deleted_at_ms ? OrderedJson(*t.deleted_at_ms) : OrderedJson(nullptr) }, { "dir", t.dir } };
}

} // namespace qv::files
