#include "files/mounts.hpp"

#include "core/fs.hpp"

#include <array>
#include <cstdlib>

namespace qv::files {

namespace {
    // Mount points escape space, tab, newline and backslash as \ooo.
    std::string unescape(std::string_view s)
    {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0'
                && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
                out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
                i += 3;
            } else
                out += s[i];
        }
        return out;
    }

    bool under(std::string_view path, std::string_view prefix)
    {
        if (prefix == "/")
            return true;
        return path.substr(0, prefix.size()) == prefix && (path.size() == prefix.size() || path[prefix.size()] == '/');
    }
}

std::vector<MountPoint> parse_mountinfo(std::string_view text)
{
    std::vector<MountPoint> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string_view> f;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ')
                ++j;
            if (j > i)
                f.push_back(line.substr(i, j - i));
            i = j;
        }
        if (f.size() < 7)
            continue;
        MountPoint m;
        auto colon = f[2].find(':');
        if (colon != std::string_view::npos) {
            m.major = static_cast<unsigned>(std::strtoul(std::string(f[2].substr(0, colon)).c_str(), nullptr, 10));
            m.minor = static_cast<unsigned>(std::strtoul(std::string(f[2].substr(colon + 1)).c_str(), nullptr, 10));
        }
        m.path = unescape(f[4]);
        for (std::size_t k = 6; k + 1 < f.size(); ++k) {
            if (f[k] == "-") {
                m.fs_type = std::string(f[k + 1]);
                if (k + 2 < f.size())
                    m.source = unescape(f[k + 2]);
                break;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<MountPoint> read_mounts()
{
    auto text = read_file("/proc/self/mountinfo");
    if (!text)
        return { MountPoint { "/", "", 0, 0, {} } };
    return parse_mountinfo(*text);
}

bool is_system_mount(const MountPoint& m)
{
    static constexpr std::array<std::string_view, 27> kPseudo { "proc", "sysfs", "cgroup", "cgroup2", "devpts",
        "devtmpfs", "mqueue", "debugfs", "tracefs", "securityfs", "pstore", "bpf", "autofs", "configfs", "fusectl",
        "hugetlbfs", "binfmt_misc", "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs", "ramfs", "squashfs", "nfsd",
        "fuse.gvfsd-fuse", "fuse.portal", "overlay_internal" };
    for (auto t : kPseudo)
        if (m.fs_type == t)
            return true;
    static constexpr std::array<std::string_view, 6> kSystemDirs { "/proc", "/sys", "/dev", "/run", "/snap",
        "/var/lib/docker" };
    for (auto d : kSystemDirs)
        if (under(m.path, d) && !under(m.path, "/run/media"))
            return true;
    return false;
}

std::string mount_point_of(const std::vector<MountPoint>& mounts, std::string_view path)
{
    std::string best = "/";
    for (const auto& m : mounts)
        if (under(path, m.path) && m.path.size() > best.size())
            best = m.path;
    return best;
}

} // namespace qv::files
