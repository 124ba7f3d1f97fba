// Mode selection from the command line.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct ModeChoice {
    enum Kind { Window, PtyHost, Hook } kind = Window;
    std::string pty_host_file; // PtyHost
    std::string hook_name; // Hook ("" when --hook is last)
    std::vector<std::string> hook_args; // Hook
};

// args holds the program path first. The first "--pty-host" with a following element wins;
// otherwise the first "--hook"; otherwise the window application.
ModeChoice choose_mode(const std::vector<std::string>& args);

} // namespace qv
