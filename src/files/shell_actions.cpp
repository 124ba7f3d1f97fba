#include "files/shell_actions.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {

Result<void> open_terminal(os::ProgramRunner& programs, const std::string& path)
{
    if (!is_folder(path))
        return fail(path + " is not a folder");
    // The folder is the new terminal's working folder, never part of a command line.
    Error last;
    const char* preferred = std::getenv("TERMINAL");
    if (preferred && *preferred) {
        auto r = programs.start({ preferred }, path);
        if (r)
            return {};
        last = r.error();
    }
    auto r = programs.start({ "x-terminal-emulator" }, path);
    if (r)
        return {};
    last = r.error();
    return fail("cannot open a terminal here: " + last.message);
}

Result<void> eject_drive(os::ProgramRunner& programs, const std::string& path, const std::vector<MountPoint>& mounts)
{
    std::string drive = path;
    while (!drive.empty() && (drive.back() == '/' || drive.back() == '\\'))
        drive.pop_back();
    const std::string mount_path = drive.empty() ? "/" : drive;
    const MountPoint* found = nullptr;
    for (const auto& m : mounts)
        if (m.path == mount_path)
            found = &m;
    auto in_use = [&] { return fail("could not eject " + drive + " — it may still be in use"); };
    if (!found || found->source.rfind("/dev/", 0) != 0)
        return in_use();
    auto code = programs.run({ "udisksctl", "unmount", "--block-device", found->source });
    if (!code)
        return fail("cannot run the eject command: " + code.error().message);
    if (*code != 0)
        return in_use();
    // Once unmounted the volume is safe to pull out; a drive that cannot be powered off (a
    // card reader, a drive shared by another volume) is still done.
    (void)programs.run({ "udisksctl", "power-off", "--block-device", found->source });
    return {};
}

Result<void> set_readonly(const std::string& path, bool readonly)
{
    struct stat st;
    if (has_nul(path))
        return fail("cannot read " + path + ": " + os_error_text(EINVAL));
    if (::stat(path.c_str(), &st) != 0)
        return fail("cannot read " + path + ": " + last_os_error());
    mode_t mode = st.st_mode & 07777;
    mode = readonly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0)
        return fail("cannot change " + path + ": " + last_os_error());
    return {};
}

Result<std::vector<std::string>> create_shortcuts(const std::vector<std::string>& paths, const std::string& dest_dir)
{
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");
    std::vector<std::string> made;
    for (const auto& p : paths) {
        auto name = last_component(p);
        if (!name)
            return fail(p + " has no name");
        // symlink() never replaces: a name taken in the meantime moves on to the next one.
        for (;;) {
            std::string link = unique_dest_path(dest_dir, *name);
            if (has_nul(p))
                return fail("cannot save the shortcut for " + *name + ": " + os_error_text(EINVAL));
            if (::symlink(p.c_str(), link.c_str()) == 0) {
                made.push_back(link);
                break;
            }
            if (errno == EEXIST)
                continue;
            return fail("cannot save the shortcut for " + *name + ": " + last_os_error());
        }
    }
    return made;
}

} // namespace qv::files
