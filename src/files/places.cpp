#include "files/places.hpp"

#include "core/fs.hpp"
#include "files/mounts.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qv::files {

namespace {
    std::string env_or(const char* name, std::string fallback)
    {
        const char* v = std::getenv(name);
        return v && *v ? std::string(v) : fallback;
    }

    // XDG_<KEY>_DIR from user-dirs.dirs: "$HOME/Documents" or an absolute path.
    std::optional<std::string> xdg_user_dir(const std::string& file_text, std::string_view key, const std::string& home)
    {
        std::string want = "XDG_" + std::string(key) + "_DIR=";
        std::size_t pos = 0;
        while (pos < file_text.size()) {
            auto end = file_text.find('\n', pos);
            if (end == std::string::npos)
                end = file_text.size();
            std::string_view line(file_text.data() + pos, end - pos);
            pos = end + 1;
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            if (line.substr(0, want.size()) != want)
                continue;
            auto v = line.substr(want.size());
            if (v.size() < 2 || v.front() != '"')
                return std::nullopt;
            auto close = v.find('"', 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            std::string raw;
            for (std::size_t i = 1; i < close; ++i) {
                if (v[i] == '\\' && i + 1 < close)
                    ++i;
                raw += v[i];
            }
            if (raw.rfind("$HOME", 0) == 0)
                return home + raw.substr(5);
            if (!raw.empty() && raw[0] == '/')
                return raw;
            return std::nullopt;
        }
        return std::nullopt;
    }

    bool block_device_removable(unsigned major, unsigned minor)
    {
        if (major == 0)
            return false;
        std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
        for (const char* rel : { "/removable", "/../removable" }) {
            auto t = read_file(base + rel);
            if (t && !t->empty())
                return (*t)[0] == '1';
        }
        return false;
    }

    bool under_media(const std::string& p) { return p.rfind("/media/", 0) == 0 || p.rfind("/run/media/", 0) == 0; }
}

void push_place(std::vector<Place>& places, std::string label, std::string path, std::string kind, bool removable)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    for (const auto& p : places)
        if (p.path == path)
            return;
    places.push_back(Place { std::move(label), std::move(path), std::move(kind), removable });
}

std::vector<Place> list_places()
{
    std::vector<Place> out;
    const char* home_env = std::getenv("HOME");
    if (home_env && *home_env) {
        std::string home = path_to_utf8(home_env);
        std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
        std::string dirs = read_file(config + "/user-dirs.dirs").value_or("");
        static constexpr std::pair<const char*, const char*> kFolders[] = {
            { "Desktop", "DESKTOP" },
            { "Documents", "DOCUMENTS" },
            { "Downloads", "DOWNLOAD" },
            { "Pictures", "PICTURES" },
        };
        for (const auto& [label, key] : kFolders) {
            auto p = xdg_user_dir(dirs, key, home).value_or(home + "/" + label);
            // A user folder set to the home folder itself is switched off.
            if (p == home || p == home + "/")
                continue;
            push_place(out, label, p, "folder", false);
        }
        push_place(out, "Home", home, "folder", false);
    }
    for (const auto& m : read_mounts()) {
        if (is_system_mount(m))
            continue;
        bool removable = under_media(m.path) || block_device_removable(m.major, m.minor);
        push_place(out, m.path, m.path, "drive", removable);
    }
    return out;
}

OrderedJson to_json(const Place& p)
{
    return OrderedJson { { "label", p.label }, { "path", p.path }, { "kind", p.kind }, { "removable", p.removable } };
}

} // namespace qv::files
