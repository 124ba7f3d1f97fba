// Starting other programs: one place that builds the spawn (program, arguments, folder,
// environment, standard streams, process group, signal state), captures a program's output with
// an optional time limit, and starts one detached with a reaper.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qv::os {

enum class Stdio {
    Null, // /dev/null
    Pipe, // a pipe whose other end the caller gets
    Inherit, // this process's own stream
};

enum class ProcessGroup {
    Same, // this process's group
    Own, // a new group led by the child, so signals to the group reach its children too
    Session, // a new session: outlives this process's terminal and its group's signals
};

struct ProcessSpec {
    // Arguments; argv[0] is searched on PATH (this process's) unless `program` is set.
    std::vector<std::string> argv;
    // The file to run, exactly (no PATH search); empty: argv[0] searched on PATH.
    std::string program;
    // The working folder; empty: this process's.
    std::string cwd;
    // Variables set on top of this process's environment (a name given again replaces it).
    std::vector<std::pair<std::string, std::string>> env;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
    ProcessGroup group = ProcessGroup::Same;
    // Every child starts with default signal handling and nothing blocked, whatever this
    // process has set for itself, and with no descriptor of ours but its standard streams.
};

// A started child: its id and our ends of the pipes asked for (close-on-exec).
struct ChildProcess {
    pid_t pid = -1;
    UniqueFd in, out, err;
};

// Starts the program. Fails with the system's error (ErrorCode::Os) when it cannot be started.
Result<ChildProcess> spawn_process(const ProcessSpec& spec);

// Waits for the child (retrying EINTR) and answers its raw wait status, or -1 when waiting
// failed (errno set).
int wait_process(pid_t pid);
// The exit code of a wait status; 128 plus the signal when a signal ended it; -1 otherwise.
int exit_code_of(int status);

struct CapturedOutput {
    int status = 0; // raw wait status
    std::string out;
    std::string err;
    bool timed_out = false; // killed at the time limit
    bool exited() const;
    // The exit code; -1 when a signal ended it.
    int exit_code() const;
};

struct CaptureOptions {
    // Past this the child (its whole group when it leads one) is killed and reaped, and the
    // output so far comes back with timed_out set. None: no limit.
    std::optional<std::chrono::milliseconds> time_limit;
    // Each stream keeps at most this many bytes; the rest is read and dropped.
    std::size_t max_bytes = static_cast<std::size_t>(-1);
};

// Reads the child's piped streams until they end (or, once the child has exited, until the time
// limit: a program it left behind holding a pipe cannot hold the caller), and reaps it. Fails
// only when waiting for it fails.
Result<CapturedOutput> collect_output(ChildProcess& child, const CaptureOptions& options = {});
// spawn_process then collect_output, with standard output and error piped.
Result<CapturedOutput> capture_output(ProcessSpec spec, const CaptureOptions& options = {});

// Starts the program and does not wait: a thread of its own reaps it and then calls `on_exit`
// with its wait status (when given).
Result<pid_t> start_detached(const ProcessSpec& spec, std::function<void(int status)> on_exit = {});

} // namespace qv::os
