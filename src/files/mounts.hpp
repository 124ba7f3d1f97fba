// Mounted volumes read from /proc/self/mountinfo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

struct MountPoint {
    std::string path; // unescaped mount point
    std::string fs_type;
    unsigned major = 0;
    unsigned minor = 0;
    std::string source; // what is mounted ("/dev/sdb1"), as the kernel names it
};

std::vector<MountPoint> parse_mountinfo(std::string_view text);
std::vector<MountPoint> read_mounts();
// Kernel and system mounts (proc, sysfs, cgroups, /dev, /run, ...) that hold no user files.
bool is_system_mount(const MountPoint& m);
// The mount point whose volume holds path (an absolute, symlink-free path): the longest
// mount point that is a prefix of it by components.
std::string mount_point_of(const std::vector<MountPoint>& mounts, std::string_view path);

} // namespace qv::files
