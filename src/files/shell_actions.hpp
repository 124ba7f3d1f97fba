// Actions that hand an item to the desktop: a terminal in a folder, ejecting a drive, the
// read-only flag and shortcuts. Opening with the default or a chosen application goes through
// the window layer (DesktopServices).
#pragma once

#include "core/result.hpp"
#include "files/mounts.hpp"
#include "os/programs.hpp"

#include <string>
#include <vector>

namespace qv::files {

// The person's terminal ($TERMINAL, else x-terminal-emulator) started in the folder.
Result<void> open_terminal(os::ProgramRunner& programs, const std::string& path);
// Unmounts the volume mounted at path through udisksctl, then powers its drive off.
Result<void> eject_drive(os::ProgramRunner& programs, const std::string& path, const std::vector<MountPoint>& mounts);
// Read-only clears every write bit; writable gives the owner the write bit back.
Result<void> set_readonly(const std::string& path, bool readonly);
// A symbolic link to each path in dest_dir under a free name; answers the links' paths.
Result<std::vector<std::string>> create_shortcuts(const std::vector<std::string>& paths, const std::string& dest_dir);

} // namespace qv::files
