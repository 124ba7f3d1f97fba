#include "coach/engine_process.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "os/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::klyme {

namespace {

    using Clock = std::chrono::steady_clock;

    int poll_ms_until(Clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        // Round up, so a wait never ends a little before its deadline and spins.
        return static_cast<int>(std::min<long long>(left + 1, 24L * 3600 * 1000));
    }

    // SIGPIPE from a write to a pipe nobody reads goes to the writing thread: block it around
    // the write and swallow one that became pending, so the error comes back as EPIPE.
    class SigpipeGuard {
    public:
        SigpipeGuard()
        {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGPIPE);
            sigset_t pending;
            sigpending(&pending);
            m_was_pending = sigismember(&pending, SIGPIPE) == 1;
            pthread_sigmask(SIG_BLOCK, &set, &m_old);
        }
        ~SigpipeGuard()
        {
            if (m_got_epipe && !m_was_pending) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                timespec zero { 0, 0 };
                while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) { }
            }
            pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        }
        void saw_epipe() { m_got_epipe = true; }

    private:
        sigset_t m_old;
        bool m_was_pending = false;
        bool m_got_epipe = false;
    };

} // namespace

WaitOutcome wait_readable(int fd, int abort_fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd p[2] = { { fd, POLLIN, 0 }, { abort_fd, POLLIN, 0 } };
        int n = ::poll(p, abort_fd >= 0 ? 2 : 1, poll_ms_until(deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return WaitOutcome::Ready; // the read that follows reports the error
        }
        if (abort_fd >= 0 && (p[1].revents & POLLIN))
            return WaitOutcome::Aborted;
        if (p[0].revents)
            return WaitOutcome::Ready;
        if (Clock::now() >= deadline)
            return WaitOutcome::TimedOut;
    }
}

Result<void> write_pipe(int fd, std::string_view data, std::chrono::milliseconds limit, int abort_fd)
{
    const auto deadline = Clock::now() + limit;
    SigpipeGuard guard;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            int e = errno;
            if (e == EPIPE)
                guard.saw_epipe();
            return fail_os(e);
        }
        pollfd p[2] = { { fd, POLLOUT, 0 }, { abort_fd, POLLIN, 0 } };
        int r = ::poll(p, abort_fd >= 0 ? 2 : 1, poll_ms_until(deadline));
        if (r < 0 && errno != EINTR)
            return fail_os(errno);
        if (abort_fd >= 0 && (p[1].revents & POLLIN))
            return fail("the coach was stopped");
        if (r == 0 && Clock::now() >= deadline)
            return fail("the coach did not take its input within "
                + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds");
    }
    return {};
}

Result<std::shared_ptr<EngineProcess>> EngineProcess::start(const std::vector<std::string>& argv, const fs::path& cwd)
{
    if (argv.empty())
        return fail_os(EINVAL);
    int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ev < 0)
        return fail_os(errno);
    std::shared_ptr<EngineProcess> proc(new EngineProcess());
    proc->m_abort = UniqueFd(ev);

    os::ProcessSpec spec;
    spec.argv = argv;
    spec.cwd = cwd.string();
    spec.in = spec.out = spec.err = os::Stdio::Pipe;
    spec.group = os::ProcessGroup::Own;
    auto child = TRY(os::spawn_process(spec));
    proc->m_pid = child.pid;
    UniqueFd in_w = std::move(child.in), out_r = std::move(child.out), err_r = std::move(child.err);
    int flags = ::fcntl(in_w.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(in_w.get(), F_SETFL, flags | O_NONBLOCK);
    flags = ::fcntl(err_r.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(err_r.get(), F_SETFL, flags | O_NONBLOCK);
    proc->m_stdin = std::move(in_w);
    proc->m_stdout = std::move(out_r);
    proc->m_stderr = std::move(err_r);
    proc->m_err_thread = std::thread([p = proc.get()] { p->drain_stderr(); });
    return proc;
}

EngineProcess::~EngineProcess()
{
    terminate_and_wait();
    abort(); // wakes the drain even when something outside the group still holds the pipe
    if (m_err_thread.joinable())
        m_err_thread.join();
}

void EngineProcess::abort()
{
    {
        std::lock_guard g(m_proc_mutex);
        // While the leader is not reaped its id cannot be reused, so the group id is still ours.
        if (!m_reaped && m_pid > 0)
            ::kill(-m_pid, SIGKILL);
    }
    if (!m_aborted.exchange(true)) {
        std::uint64_t one = 1;
        (void)!::write(m_abort.get(), &one, sizeof one);
    }
}

void EngineProcess::terminate_and_wait()
{
    {
        std::lock_guard g(m_proc_mutex);
        if (m_reaped || m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);
    }
    // Wait without reaping, so the group id stays ours until the reap below.
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    std::lock_guard g(m_proc_mutex);
    if (m_reaped)
        return;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_reaped = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int EngineProcess::wait_exit()
{
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    std::lock_guard g(m_proc_mutex);
    if (m_reaped)
        return m_status;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_reaped = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return m_status;
}

bool EngineProcess::has_exited() const
{
    std::lock_guard g(m_proc_mutex);
    if (m_reaped)
        return true;
    siginfo_t info {};
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        return errno == ECHILD;
    return info.si_pid != 0;
}

void EngineProcess::drain_stderr()
{
    char buf[4096];
    for (;;) {
        pollfd p[2] = { { m_stderr.get(), POLLIN, 0 }, { m_abort.get(), POLLIN, 0 } };
        int n = ::poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[0].revents) {
            ssize_t r = ::read(m_stderr.get(), buf, sizeof buf);
            if (r > 0) {
                std::lock_guard g(m_err_mutex);
                if (!m_err_taken) {
                    m_err_text.append(buf, static_cast<std::size_t>(r));
                    if (m_err_text.size() > kStderrKeep) {
                        m_err_text.erase(0, utf8_boundary_at_or_after(m_err_text, m_err_text.size() - kStderrKeep));
                    }
                }
                continue;
            }
            if (r < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break; // end of stream or a read error
        }
        if (p[1].revents & POLLIN)
            break;
    }
    std::lock_guard g(m_err_mutex);
    m_err_done = true;
    m_err_cv.notify_all();
}

std::string EngineProcess::take_stderr(std::chrono::milliseconds limit)
{
    std::unique_lock g(m_err_mutex);
    m_err_cv.wait_for(g, limit, [&] { return m_err_done; });
    if (m_err_taken)
        return {};
    m_err_taken = true;
    std::string text = std::move(m_err_text);
    m_err_text.clear();
    return trim_ascii_space(to_valid_utf8(text));
}

} // namespace qv::klyme
