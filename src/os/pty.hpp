// Pseudo-terminals: open a terminal pair of a given size, start a program on its slave side,
// read and write the master side, resize it, ask whether the program has exited, kill it.
//
// Every descriptor is opened close-on-exec; the program's argument and environment lists are
// built before fork, so the child only calls async-signal-safe functions until exec. Reading
// treats EIO (the slave side has been closed by every process) as end of output.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::os {

struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

// What to start on the slave side.
struct CommandBuilder {
    std::string program; // a path, or a bare name looked up on PATH before fork
    std::vector<std::string> args; // argv[1..]; argv[0] is the program
    std::string cwd; // empty: the caller's working directory
    // Set on top of the caller's environment, in this order (a later entry wins).
    std::vector<std::pair<std::string, std::string>> env;
};

// Ends a child and its process group: SIGHUP at once, SIGKILL after a grace period unless it
// has exited by then; the child is reaped in the background, so no zombie remains.
class ChildKiller {
public:
    virtual ~ChildKiller() = default;
    virtual void kill() = 0;
};

class Child : public ChildKiller {
public:
    virtual int pid() const = 0;
    // The exit status (128 + signal for a signalled child) once it has exited, none while it runs;
    // an error when the question itself failed.
    virtual Result<std::optional<int>> try_wait() = 0;
    // Blocks until the child has exited.
    virtual Result<int> wait() = 0;
};

class PtyReader {
public:
    virtual ~PtyReader() = default;
    // Up to `len` bytes; 0 at end of output.
    virtual Result<std::size_t> read(char* buf, std::size_t len) = 0;
    // read() of only what the terminal has already taken in, without waiting for output the
    // kernel is still passing on: none when there is none. Lets a reader take what is waiting
    // along with a piece before passing it on.
    virtual Result<std::optional<std::size_t>> read_available(char*, std::size_t) { return std::nullopt; }
};

class PtyWriter {
public:
    virtual ~PtyWriter() = default;
    // Writes every byte (a terminal is always flushed: there is no user-space buffer).
    virtual Result<void> write_all(std::string_view bytes) = 0;
};

class MasterPty {
public:
    virtual ~MasterPty() = default;
    // A zero size is ignored (the kernel would take it as "unknown").
    virtual Result<void> resize(PtySize size) = 0;
    virtual Result<PtySize> size() const = 0;
    virtual Result<std::unique_ptr<PtyReader>> try_clone_reader() = 0;
    virtual Result<std::unique_ptr<PtyWriter>> take_writer() = 0;
};

class SlavePty {
public:
    virtual ~SlavePty() = default;
    // Starts the program as the leader of a new session whose controlling terminal is this
    // slave. Drop the SlavePty afterwards so that the master sees end of output when the
    // program and its children are gone.
    virtual Result<std::unique_ptr<Child>> spawn_command(const CommandBuilder& cmd) = 0;
};

struct PtyPair {
    std::unique_ptr<MasterPty> master;
    std::unique_ptr<SlavePty> slave;
};

class PtySystem {
public:
    virtual ~PtySystem() = default;
    virtual Result<PtyPair> openpty(PtySize size) = 0;
};

// The system's implementation (POSIX pseudo-terminals here).
PtySystem& native_pty_system();

// Time between SIGHUP and SIGKILL when a child is killed.
inline constexpr std::chrono::milliseconds kKillGrace { 1000 };

// Quotes a text for a POSIX shell: 'text', with every ' written as '\''.
std::string shell_quote(std::string_view text);

// Looks a bare program name up on PATH (as execvp would); a name with a slash is returned as is.
std::optional<std::string> find_on_path(std::string_view name);

} // namespace qv::os
