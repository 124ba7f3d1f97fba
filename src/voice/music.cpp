#include "voice/music.hpp"

#include "core/fs.hpp"
#include "core/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::voice {

namespace {

    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    using DirHandle = std::unique_ptr<DIR, DirCloser>;

    bool is_folder(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // What one directory entry is, from the enumeration record where the file system fills it
    // in; otherwise from the entry itself, never from what a link points at.
    enum class Kind { Folder, Other };
    Kind entry_kind(int dfd, const dirent* e)
    {
        if (e->d_type == DT_DIR)
            return Kind::Folder;
        if (e->d_type != DT_UNKNOWN)
            return Kind::Other;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Kind::Other;
        return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    }

    // The entry's own size (a link's own size for a link).
    std::optional<std::uint64_t> entry_size(int dfd, const char* name)
    {
        struct stat st;
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::string sort_key(const std::string& name)
    {
        // Names keep their bytes (the page form carries what is not UTF-8); the order reads them
        // as text.
        const std::string text = to_valid_utf8(name);
        gchar* lower = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
        std::string key(lower ? lower : "");
        g_free(lower);
        return key;
    }

    std::string last_component(std::string_view path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        auto slash = path.rfind('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }

} // namespace

MusicLimits& music_limits()
{
    static MusicLimits limits;
    return limits;
}

bool is_audio_file(std::string_view path)
{
    std::string name = last_component(path);
    if (name == ".." || name == "." || name == "/")
        return false;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext))
        return false;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

std::string join_path_text(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::optional<std::string> parent_text(std::string_view dir)
{
    std::string_view p = dir;
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    if (p == "/" || p.empty())
        return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos)
        return std::nullopt; // a bare relative name: its parent would be empty
    std::string_view parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/')
        parent.remove_suffix(1);
    if (parent.empty())
        return std::string("/");
    return std::string(parent);
}

void sort_by_name(std::vector<AudioEntry>& entries)
{
    std::vector<std::pair<std::string, AudioEntry>> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries)
        keyed.emplace_back(sort_key(e.name), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].second);
}

OrderedJson audio_places()
{
    OrderedJson places = OrderedJson::array();
    auto push = [&](const std::string& label, const std::string& path) {
        if (!is_folder(path))
            return;
        for (const auto& p : places)
            if (p["path"] == path)
                return;
        OrderedJson place = OrderedJson::object();
        place["label"] = label;
        place["path"] = path;
        places.push_back(std::move(place));
    };
    if (const char* home = std::getenv("HOME"); home && *home) {
        for (const char* word : { "Music", "Downloads", "Desktop", "Videos" })
            push(word, join_path_text(home, word));
        push("Home", home);
    }
    push("/", "/");
    return places;
}

Result<AudioListing> list_audio_folder(const std::string& dir)
{
    if (!is_folder(dir))
        return fail(dir + " is not a folder");
    DirHandle d(::opendir(dir.c_str()));
    if (!d)
        return fail("cannot open " + dir + ": " + last_os_error());
    const std::size_t cap = music_limits().max_listing_entries;
    AudioListing listing;
    listing.dir = dir;
    listing.parent = parent_text(dir);
    int dfd = ::dirfd(d.get());
    while (dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.')
            continue;
        std::string name = e->d_name;
        if (entry_kind(dfd, e) == Kind::Folder) {
            if (listing.folders.size() >= cap) {
                listing.truncated = true;
                continue;
            }
            listing.folders.push_back({ name, join_path_text(dir, name), true, 0 });
            continue;
        }
        if (!is_audio_file(e->d_name))
            continue;
        if (listing.tracks.size() >= cap) {
            listing.truncated = true;
            continue;
        }
        auto size = entry_size(dfd, e->d_name);
        if (!size)
            continue;
        listing.tracks.push_back({ name, join_path_text(dir, name), false, *size });
    }
    sort_by_name(listing.folders);
    sort_by_name(listing.tracks);
    return listing;
}

Result<ScanResult> scan_audio_tree(const std::string& dir, std::optional<std::uint32_t> limit_arg)
{
    const MusicLimits limits = music_limits();
    std::size_t limit = limit_arg.value_or(limits.default_scan_limit);
    limit = std::clamp<std::size_t>(limit, 1, limits.max_scan_limit);
    if (!is_folder(dir))
        return fail(dir + " is not a folder");

    struct Pending {
        std::string path; // raw bytes, used to open the folder
        std::string text; // as the page sees it
        int depth;
    };
    std::vector<Pending> stack { { dir, dir, 0 } };
    ScanResult result;
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        if (result.tracks.size() >= limit) {
            result.truncated = true;
            break;
        }
        // O_NOFOLLOW keeps a folder that was swapped for a link after it was listed from being
        // entered; the starting folder may itself be a link the page named.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.depth > 0 ? O_NOFOLLOW : 0);
        int fd = ::open(folder.path.c_str(), flags);
        if (fd < 0)
            continue;
        DirHandle d(::fdopendir(fd));
        if (!d) {
            ::close(fd);
            continue;
        }
        std::vector<std::pair<std::string, std::string>> subfolders; // raw path, text
        while (dirent* e = ::readdir(d.get())) {
            if (e->d_name[0] == '.')
                continue;
            if (entry_kind(fd, e) == Kind::Folder) {
                if (folder.depth <= limits.max_scan_depth)
                    subfolders.emplace_back(
                        join_path_text(folder.path, e->d_name), join_path_text(folder.text, e->d_name));
                continue;
            }
            if (!is_audio_file(e->d_name))
                continue;
            if (result.tracks.size() >= limit) {
                result.truncated = true;
                break;
            }
            auto size = entry_size(fd, e->d_name);
            if (!size)
                continue;
            std::string name = e->d_name;
            result.tracks.push_back({ name, join_path_text(folder.text, name), false, *size });
        }
        std::sort(subfolders.begin(), subfolders.end());
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            stack.push_back({ std::move(it->first), std::move(it->second), folder.depth + 1 });
    }
    sort_by_name(result.tracks);
    return result;
}

Result<std::vector<std::uint8_t>> read_audio_file(const std::string& path)
{
    if (!is_audio_file(path))
        return fail("not an audio file");
    // Only a regular file, judged on what was opened: a named pipe would hold the open and
    // the reads until a writer came.
    struct stat st;
    auto opened = open_regular(AT_FDCWD, path.c_str(), true, &st);
    if (!opened && opened.error().message == kNotRegularFile)
        return fail(path + " is not a file");
    if (!opened)
        return fail("cannot read " + path + ": " + opened.error().message);
    UniqueFd fd = std::move(*opened);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > music_limits().max_track_bytes)
        return fail(last_component(path) + " is " + std::to_string(size / 1048576)
            + " MB \u2014 too big to load into the page");
    const std::uint64_t max = music_limits().max_track_bytes;
    // One buffer of the size the file has; only a file that grows meanwhile makes it grow.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t have = 0;
    for (;;) {
        std::uint8_t probe[65536];
        const bool full = have == bytes.size();
        std::uint8_t* into = full ? probe : bytes.data() + have;
        std::size_t room = full ? sizeof probe : bytes.size() - have;
        ssize_t n = ::read(fd.get(), into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read " + path + ": " + last_os_error());
        if (n == 0)
            break;
        if (full)
            bytes.insert(bytes.end(), probe, probe + n);
        have += static_cast<std::size_t>(n);
        // The read itself is capped too, so a file that grows after the check cannot exceed it.
        if (have > max)
            return fail(last_component(path) + " is " + std::to_string(max / 1048576)
                + " MB \u2014 too big to load into the page");
    }
    bytes.resize(have); // a file that shrank meanwhile
    return bytes;
}

OrderedJson to_json(const AudioEntry& e)
{
    OrderedJson j = OrderedJson::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["dir"] = e.dir;
    j["size"] = e.size;
    return j;
}

OrderedJson to_json(const AudioListing& l)
{
    OrderedJson j = OrderedJson::object();
    j["dir"] = l.dir;
    j["parent"] = l.parent ? OrderedJson(*l.parent) : OrderedJson(nullptr);
    OrderedJson folders = OrderedJson::array(), tracks = OrderedJson::array();
    for (const auto& e : l.folders)
        folders.push_back(to_json(e));
    for (const auto& e : l.tracks)
        tracks.push_back(to_json(e));
    j["folders"] = std::move(folders);
    j["tracks"] = std::move(tracks);
    j["truncated"] = l.truncated;
    return j;
}

OrderedJson to_json(const ScanResult& s)
{
    OrderedJson j = OrderedJson::object();
    OrderedJson tracks = OrderedJson::array();
    for (const auto& e : s.tracks)
        tracks.push_back(to_json(e));
    j["tracks"] = std::move(tracks);
    j["truncated"] = s.truncated;
    return j;
}

} // namespace qv::voice
