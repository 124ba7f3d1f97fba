// The hook client: `quorvane --hook NAME ARGS...`, run inside an agent session to report back
// to the terminal host. Needs no display.
#pragma once

#include "hook/connection.hpp"
#include "hook/payload.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::hook {

inline constexpr const char* kNotASessionText = "this is not an Tembrix local session — nothing was recorded";

// What the client touches outside itself; the process entry wires the real ones.
struct HookIo {
    StdinReader read_stdin;
    std::function<std::optional<std::string>(const char* name)> getenv;
    std::function<void(const std::string&)> out; // standard output
    std::function<void(const std::string&)> err; // standard error
};

// One report from start to end; answers the exit code (0, 1 or 2).
int run_hook(
    const std::string& name, const std::vector<std::string>& args, const HookIo& io, const HookTiming& timing = {});

// Runs the hook with the process's own standard streams and environment and answers the
// process exit code.
int hook_client_main(const std::string& name, const std::vector<std::string>& args);

} // namespace qv::hook
