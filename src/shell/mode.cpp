#include "shell/mode.hpp"

#include <algorithm>

namespace qv {

ModeChoice choose_mode(const std::vector<std::string>& args)
{
    ModeChoice c;
    auto pty = std::find(args.begin(), args.end(), "--pty-host");
    if (pty != args.end() && pty + 1 != args.end()) {
        c.kind = ModeChoice::PtyHost;
        c.pty_host_file = *(pty + 1);
        return c;
    }
    auto hook = std::find(args.begin(), args.end(), "--hook");
    if (hook != args.end()) {
        c.kind = ModeChoice::Hook;
        if (hook + 1 != args.end()) {
            c.hook_name = *(hook + 1);
            c.hook_args.assign(hook + 2, args.end());
        }
        return c;
    }
    return c;
}

} // namespace qv
