// The hook client: `quorvane --hook NAME ARGS...`, run inside an agent session to report back
// to the terminal host. Needs no display.
#pragma once

#include "hook/connection.hpp"
#include "hook/payload.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::hook {

inline constexpr const char* kNotASessionText = "this is not an Tembrix local session — nothing was recorded";

inline constexpr const char* kInputNotEndedText = "the hook's input did not end within {} — nothing was recorded";

using Deadline = std::chrono::steady_clock::time_point;
// Reads at most `max` bytes until the input ends; fails with ErrorCode::TimedOut when the
// deadline comes first (an agent that keeps the hook's input open).
using InputReader = std::function<Result<std::string>(std::size_t max, Deadline deadline)>;

// The reader of a descriptor: a read failure gives what came before it.
Result<std::string> read_input(int fd, std::size_t max, Deadline deadline);

// What the client touches outside itself; the process entry wires the real ones.
struct HookIo {
    InputReader read_stdin;
    std::function<std::optional<std::string>(const char* name)> getenv;
    std::function<void(const std::string&)> out; // standard output
    std::function<void(const std::string&)> err; // standard error
};

// One report from start to end; answers the exit code (0, 1 or 2). The timing's read_timeout
// is one deadline over the whole run: reading the input, then the exchange with the host.
int run_hook(
    const std::string& name, const std::vector<std::string>& args, const HookIo& io, const HookTiming& timing = {});

// Runs the hook with the process's own standard streams and environment and answers the
// process exit code.
int hook_client_main(const std::string& name, const std::vector<std::string>& args);

} // namespace qv::hook
