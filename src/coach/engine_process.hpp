// The coach's engine: one coding-agent process with pipes on all three standard streams. It
// runs in a process group of its own, so ending it ends everything it started; its standard
// error is drained all the time by a thread of its own, so a chatty engine never blocks on a
// full pipe; and every wait on it can be cut short from another thread (the application's exit).
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace qv::klyme {

// What a wait on the engine's pipes ended with.
enum class WaitOutcome { Ready, TimedOut, Aborted };

class EngineProcess {
public:
    // Starts argv[0] (looked up on PATH when it has no slash) with argv in `cwd`, in a new
    // process group, with the launcher's environment. The three pipes are close-on-exec on
    // our side. Fails with the system's error text.
    static Result<std::shared_ptr<EngineProcess>> start(const std::vector<std::string>& argv, const fs::path& cwd);

    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Thread-safe and idempotent: kills the whole process group at once and wakes every wait
    // on this engine (reads, writes, the standard-error drain). Used when the application
    // exits, which must never wait for a turn.
    void abort();
    bool aborted() const { return m_aborted.load(); }
    // Readable once abort() has run; callers poll it beside their pipe.
    int abort_fd() const { return m_abort.get(); }

    // Kills the whole process group and waits until the process has ended (no time limit: a
    // killed process ends). Safe to call more than once.
    void terminate_and_wait();
    // Waits for the process to end by itself and reaps it: its exit code, or 128 + the
    // signal that ended it.
    int wait_exit();
    // True once the process has exited by itself or been ended (not reaped yet counts too).
    bool has_exited() const;

    // The writer to the process's standard input; handed out once, right after the start.
    UniqueFd take_stdin() { return std::move(m_stdin); }

    // The standard-output pipe, lent to one turn at a time.
    UniqueFd take_stdout() { return std::move(m_stdout); }
    void give_back_stdout(UniqueFd fd) { m_stdout = std::move(fd); }

    // Waits up to `limit` for the standard-error drain to see the end of the stream, then hands
    // over what it kept (lossy UTF-8, trimmed). Only the first call gets the text; later calls
    // get an empty text.
    std::string take_stderr(std::chrono::milliseconds limit);

    // Most standard-error bytes kept (the latest ones win): the text only explains an exit.
    static constexpr std::size_t kStderrKeep = 64 * 1024;

private:
    EngineProcess() = default;
    void drain_stderr();

    pid_t m_pid = -1;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
    UniqueFd m_abort; // eventfd, written once by abort()
    std::atomic<bool> m_aborted { false };

    mutable std::mutex m_proc_mutex; // guards m_reaped against a kill racing the reap
    bool m_reaped = false;
    int m_status = -1;

    std::mutex m_err_mutex;
    std::condition_variable m_err_cv;
    std::string m_err_text;
    bool m_err_done = false;
    bool m_err_taken = false;
    std::thread m_err_thread;
};

// Writes all of `data` to a pipe within `limit`, never raising SIGPIPE. An engine that stops
// reading its input makes the write fail with a time-out text instead of hanging the turn.
// `abort_fd` (may be -1) cuts the wait short.
Result<void> write_pipe(int fd, std::string_view data, std::chrono::milliseconds limit, int abort_fd);

// Waits until `fd` is readable, the time runs out or `abort_fd` becomes readable.
WaitOutcome wait_readable(int fd, int abort_fd, std::chrono::steady_clock::time_point deadline);

} // namespace qv::klyme
