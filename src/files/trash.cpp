#include "files/trash.hpp"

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
#include <unistd.h>

namespace qv::files {

namespace {
    constexpr std::string_view kInfoExt = ".trashinfo";

    struct TrashDir {
        std::string root; // holds files/ and info/
        std::string topdir; // base of relative paths; empty for the home trash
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

    // A trash folder we may use: a real folder (not a link) owned by us.
    bool usable_own_dir(const std::string& p)
    {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    }

    Result<void> ensure_private_dir(const std::string& p)
    {
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
            return fail_os(errno);
        if (!usable_own_dir(p))
            return fail("no usable trash folder on its volume");
        return {};
    }

    Result<void> ensure_trash_layout(const std::string& root)
    {
        TRYV(ensure_private_dir(root));
        TRYV(ensure_private_dir(join_path(root, "files")));
        TRYV(ensure_private_dir(join_path(root, "info")));
        return {};
    }

    std::string uid_text() { return std::to_string(::getuid()); }

    // The trash of a volume other than the home one: $topdir/.Trash/$uid when the
    // administrator provided a sticky, non-link .Trash, else $topdir/.Trash-$uid.
    Result<std::string> volume_trash(const std::string& topdir)
    {
        std::string shared = join_path(topdir, ".Trash");
        struct stat st;
        if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
            std::string root = join_path(shared, uid_text());
            if (ensure_trash_layout(root))
                return root;
        }
        std::string root = join_path(topdir, ".Trash-" + uid_text());
        TRYV(ensure_trash_layout(root));
        return root;
    }

    // Every existing trash folder: the home trash first, then those of mounted volumes.
    std::vector<TrashDir> existing_trash_dirs()
    {
        std::vector<TrashDir> out;
        std::vector<std::string> seen;
        auto add = [&](const std::string& root, const std::string& topdir) {
            if (!usable_own_dir(root))
                return;
            auto real = real_path(root);
            if (!real || std::find(seen.begin(), seen.end(), *real) != seen.end())
                return;
            seen.push_back(*real);
            out.push_back(TrashDir { *real, topdir });
        };
        add(home_trash_root(), "");
        for (const auto& m : read_mounts()) {
            // Kernel file systems hold no trash; autofs points would be mounted by the look-up.
            if (m.fs_type == "proc" || m.fs_type == "sysfs" || m.fs_type.rfind("cgroup", 0) == 0
                || m.fs_type == "devpts" || m.fs_type == "autofs")
                continue;
            add(join_path(join_path(m.path, ".Trash"), uid_text()), m.path);
            add(join_path(m.path, ".Trash-" + uid_text()), m.path);
        }
        return out;
    }

    // The trash folder that holds the id's .trashinfo file, when the id names one of its
    // records. The stem names the contents beside the record, so it must be a plain name: "."
    // or ".." would name the files folder itself or the whole trash.
    std::optional<TrashDir> trash_of_id(const std::string& id, std::string& stem)
    {
        if (has_nul(id))
            return std::nullopt;
        auto name = last_component(id);
        auto parent = parent_of(id);
        if (!name || !parent || parent->empty() || name->size() <= kInfoExt.size()
            || name->compare(name->size() - kInfoExt.size(), kInfoExt.size(), kInfoExt) != 0)
            return std::nullopt;
        auto real_parent = real_path(*parent);
        if (!real_parent)
            return std::nullopt;
        std::string s = name->substr(0, name->size() - kInfoExt.size());
        if (s.empty() || s == "." || s == "..")
            return std::nullopt;
        for (auto& t : existing_trash_dirs()) {
            std::string info_dir = join_path(t.root, "info");
            if (info_dir != *real_parent)
                continue;
            struct stat st;
            std::string record = join_path(info_dir, *name);
            if (::lstat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return std::nullopt;
            stem = std::move(s);
            return t;
        }
        return std::nullopt;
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
    std::map<std::string, std::uint64_t> read_directory_sizes(const std::string& root)
    {
        std::map<std::string, std::uint64_t> sizes;
        auto text = read_file_prefix(join_path(root, "directorysizes"), 16u << 20);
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

    // Rewrites the cache with the entry for name replaced (or removed when size is none).
    void update_directory_sizes(const std::string& root, const std::string& name, std::optional<std::uint64_t> size)
    {
        std::string path = join_path(root, "directorysizes");
        std::string old = read_file_prefix(path, 16u << 20).value_or("");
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
            auto info = join_path(join_path(root, "info"), name + std::string(kInfoExt));
            long long mtime = ::stat(info.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
            out += std::to_string(*size) + " " + std::to_string(mtime) + " " + encoded + "\n";
        }
        if (out != old)
            (void)write_file_atomic(path, out, 0600);
    }

    // Writes the .trashinfo first (under a fresh name), then moves the item next to it.
    Result<void> move_into_trash(
        const std::string& root, const std::string& topdir, const std::string& abs, const std::string& name)
    {
        if (abs == root || abs.rfind(root + "/", 0) == 0)
            return fail("it is already in the Recycle Bin");
        std::string recorded = abs;
        if (!topdir.empty())
            recorded = topdir == "/" ? abs.substr(1) : abs.substr(topdir.size() + 1);
        std::string info_text = "[Trash Info]\nPath=" + trash_path_encode(recorded)
            + "\nDeletionDate=" + local_time_text(std::time(nullptr)) + "\n";
        auto [stem, ext] = split_stem_ext(name);
        for (unsigned long long n = 1;; ++n) {
            std::string cand = n == 1 ? name : stem + "." + std::to_string(n) + ext;
            std::string info = join_path(join_path(root, "info"), cand + std::string(kInfoExt));
            std::string dest = join_path(join_path(root, "files"), cand);
            UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) {
                if (errno == EEXIST)
                    continue;
                return fail_os(errno);
            }
            if (path_occupied(dest)) {
                ::unlink(info.c_str());
                continue;
            }
            auto w = write_fully(fd.get(), info_text);
            if (w && ::fsync(fd.get()) != 0)
                w = fail_os(errno);
            if (!w) {
                ::unlink(info.c_str());
                return w;
            }
            fd.reset();
            auto r = rename_path(abs, dest);
            if (!r) {
                ::unlink(info.c_str());
                if (r.error().is_os(EEXIST))
                    continue;
                return r;
            }
            struct stat moved;
            if (::lstat(dest.c_str(), &moved) == 0 && S_ISDIR(moved.st_mode))
                update_directory_sizes(root, cand, folder_size(dest));
            return {};
        }
    }

    Result<void> trash_one(const std::string& input)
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
        auto mounts = read_mounts();
        if (abs == "/" || mount_point_of(mounts, abs) == abs)
            return fail_os(EBUSY); // a mount point cannot move into a trash on its own volume

        // The home trash when the item shares its file system, else the trash of the item's
        // own volume; a bind mount of the home file system (rename then fails with EXDEV)
        // falls through to the volume's trash as well.
        std::string home_root = home_trash_root();
        auto home_parent = parent_of(home_root).value_or("/");
        TRYV(create_folders(home_parent));
        struct stat hs;
        if (::stat(home_parent.c_str(), &hs) == 0 && hs.st_dev == item.st_dev) {
            TRYV(ensure_trash_layout(home_root));
            auto r = move_into_trash(*real_path(home_root), "", abs, *name);
            if (r || !r.error().is_os(EXDEV))
                return r;
        }
        std::string topdir = mount_point_of(mounts, abs);
        struct stat ts;
        if (::stat(topdir.c_str(), &ts) != 0 || ts.st_dev != item.st_dev)
            return fail("no usable trash folder on its volume");
        auto root = volume_trash(topdir);
        if (!root)
            return fail("no usable trash folder on its volume");
        return move_into_trash(*root, topdir, abs, *name);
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

Result<void> trash_items(const std::vector<std::string>& paths)
{
    for (const auto& p : paths) {
        if (auto r = trash_one(p); !r)
            return fail("cannot move " + p + " to the Recycle Bin: " + r.error().message);
    }
    return {};
}

std::vector<TrashItem> list_trash()
{
    std::vector<TrashItem> items;
    for (const auto& t : existing_trash_dirs()) {
        std::string info_dir = join_path(t.root, "info");
        UniqueDir d = open_dir_at(AT_FDCWD, info_dir.c_str());
        if (!d)
            continue;
        auto dir_sizes = read_directory_sizes(t.root);
        while (struct dirent* ent = ::readdir(d.get())) {
            std::string_view n(ent->d_name);
            if (n.size() <= kInfoExt.size() || n.substr(n.size() - kInfoExt.size()) != kInfoExt || !is_valid_utf8(n))
                continue;
            std::string id = join_path(info_dir, std::string(n));
            auto text = read_file_prefix(id, 64 * 1024);
            if (!text)
                continue;
            auto info = parse_trashinfo(*text, t.topdir);
            if (!info)
                continue;
            std::string contents
                = join_path(join_path(t.root, "files"), std::string(n.substr(0, n.size() - kInfoExt.size())));
            TrashItem item;
            item.id = id;
            item.original_path = to_valid_utf8(info->path);
            item.name = file_display_name(item.original_path);
            struct stat st;
            std::string stem(n.substr(0, n.size() - kInfoExt.size()));
            if (::lstat(contents.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                item.size = static_cast<std::uint64_t>(st.st_size);
            else if (auto it = dir_sizes.find(stem); it != dir_sizes.end())
                item.size = it->second;
            item.dir = is_folder(contents);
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

Result<void> restore_trash(const std::vector<std::string>& ids)
{
    for (const auto& id : ids) {
        std::string stem;
        auto t = trash_of_id(id, stem);
        if (!t)
            return fail("not a Recycle Bin item: " + id);
        std::string info_path = join_path(join_path(t->root, "info"), stem + std::string(kInfoExt));
        auto text = read_file_prefix(info_path, 64 * 1024);
        std::optional<TrashInfo> info;
        if (text)
            info = parse_trashinfo(*text, t->topdir);
        if (!info)
            return fail("cannot read Recycle Bin entry: " + id);
        std::string contents = join_path(join_path(t->root, "files"), stem);
        if (!path_occupied(contents))
            return fail("the Recycle Bin item's contents are missing: " + info->path);
        if (auto parent = parent_of(info->path); parent && !parent->empty()) {
            if (auto r = create_folders(*parent); !r)
                return fail("cannot recreate " + *parent + ": " + r.error().message);
        }
        if (auto r = rename_path(contents, info->path); !r)
            return fail("cannot restore " + info->path + ": " + r.error().message);
        ::unlink(info_path.c_str());
        update_directory_sizes(t->root, stem, std::nullopt);
    }
    return {};
}

Result<void> delete_trash_items(const std::vector<std::string>& ids)
{
    for (const auto& id : ids) {
        std::string stem;
        auto t = trash_of_id(id, stem);
        if (!t)
            return fail("not a Recycle Bin item: " + id);
        std::string contents = join_path(join_path(t->root, "files"), stem);
        // The record stays while its contents do: a listed item is never silently orphaned.
        if (path_occupied(contents)) {
            if (auto r = remove_tree(contents); !r)
                return fail("cannot remove " + id + ": " + r.error().message);
        }
        std::string info_path = join_path(join_path(t->root, "info"), stem + std::string(kInfoExt));
        if (::unlink(info_path.c_str()) != 0)
            return fail("cannot remove " + id + ": " + last_os_error());
        update_directory_sizes(t->root, stem, std::nullopt);
    }
    return {};
}

OrderedJson to_json(const TrashItem& t)
{
    return OrderedJson { { "id", t.id }, { "name", t.name }, { "originalPath", t.original_path }, { "size", t.size },
        { "deletedAtMs", t.deleted_at_ms ? OrderedJson(*t.deleted_at_ms) : OrderedJson(nullptr) }, { "dir", t.dir } };
}

} // namespace qv::files
