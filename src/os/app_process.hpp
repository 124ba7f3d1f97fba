// Starting, watching and ending the project apps the launcher runs.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"
#include "core/tasks.hpp"

#include <cstdint>

namespace qv::os {

// Starts the program with no arguments, in its own folder, in a new process group of its own
// (so ending it reaches its children too), with the launcher's environment, standard input
// from /dev/null and signal dispositions reset. Answers the process id, or the system's text.
Result<std::uint32_t> spawn_app(const fs::path& program);

// Starts the program like spawn_app but in the launcher's working directory and process group,
// not waited for here (the launcher's own relaunch after an update).
Result<std::uint32_t> spawn_detached(const fs::path& program);

// Waits until the child ends and collects it (a failed wait counts as its end): true then.
// False when `stop`'s group stopped first; the child is left running, uncollected.
bool wait_for_exit(std::uint32_t pid, const StopSignal& stop);

// SIGKILL to the whole process group led by pid; failures are ignored.
void kill_process_group(std::uint32_t pid);

// The running executable's path (/proc/self/exe), or the system's text.
Result<fs::path> own_executable_path();

// Brings the first visible top-level window whose _NET_WM_PID is pid to the front (restoring
// it when minimised) through EWMH _NET_ACTIVE_WINDOW. Nothing happens without a display or
// without such a window.
void raise_process_window(std::uint32_t pid);

} // namespace qv::os
