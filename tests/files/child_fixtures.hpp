// Running a piece of a test in a child process: in a mount namespace of its own, or stopped at
// the moment it opens a given path, so the test can change the disk exactly between a command's
// look at a path and its open of it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qvtest {

// Runs body in a child process with a private mount namespace, after setup made its mounts
// there (the mounts end with the child). The answer is what body reported (empty when every
// check held), or none when setup failed: this system lets no test mount anything.
std::optional<std::string> in_mount_namespace(
    const std::function<bool()>& setup, const std::function<std::string()>& body);
bool mount_tmpfs(const std::string& at, const std::string& options = "size=1m");
bool bind_mount(const std::string& from, const std::string& at);

struct HookedRun {
    std::string answer; // what call answered
    bool hooked = false; // call opened the path, and at_open ran
    bool waited_on_pipe = false; // an open of the pipe waited for a writer (and was released)
};
// Runs call in a child process that is stopped when it first asks the system to open `opened`
// (the path text as it passes it: the whole of `opened`, or its last component alone for an open
// relative to a folder); at_open then runs here, before the open goes ahead. An empty `opened`
// stops nowhere. From there on, whenever the child waits in the open of a named pipe for a
// writer, the pipe at `pipe` is opened for writing and closed at once, which ends the wait (the
// reader then reads nothing), and waited_on_pipe tells so. None when processes cannot be traced
// here.
std::optional<HookedRun> run_with_open_hook(const std::function<std::string()>& call, const std::string& opened,
    const std::function<void()>& at_open, const std::string& pipe = "");

} // namespace qvtest
