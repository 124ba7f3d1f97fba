#include "child_fixtures.hpp"

#include "core/fs.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvtest {

namespace {
    constexpr int kCannot = 77; // the child's exit status when the system refuses what it needs

    // Everything the child writes to fd, until it closes it.
    void drain(int fd, std::string& into, bool wait)
    {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN && wait)
                continue;
            return;
        }
    }

    // Forks; the child runs child_body, writes its answer to a pipe and ends.
    struct Child {
        pid_t pid = -1;
        int answer = -1;
    };
    Child start_child(const std::function<std::string()>& child_body)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string report = child_body();
            (void)qv::write_fully(fds[1], report);
            ::_exit(0);
        }
        ::close(fds[1]);
        return { pid, fds[0] };
    }

    // The child's exit status; -1 when it did not end normally.
    int reap(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string read_text_at(pid_t pid, unsigned long long addr)
    {
        std::string out;
        int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        if (mem < 0)
            return out;
        char buf[256];
        for (;;) {
            ssize_t n = ::pread(mem, buf, sizeof buf, static_cast<off_t>(addr + out.size()));
            if (n <= 0)
                break;
            auto end = std::memchr(buf, 0, static_cast<std::size_t>(n));
            if (end) {
                out.append(buf, static_cast<const char*>(end) - buf);
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            if (out.size() > 65536)
                break;
        }
        ::close(mem);
        return out;
    }

    // The path argument of an open the traced child is entering, if it is one.
    std::optional<std::string> opened_path(pid_t pid)
    {
        struct __ptrace_syscall_info info { };
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
            return std::nullopt;
        unsigned long long addr = 0;
        if (info.entry.nr == SYS_openat || info.entry.nr == SYS_openat2)
            addr = info.entry.args[1];
#ifdef SYS_open
        else if (info.entry.nr == SYS_open)
            addr = info.entry.args[0];
#endif
        else
            return std::nullopt;
        return read_text_at(pid, addr);
    }

    bool waits_for_writer(pid_t pid)
    {
        auto wchan = qv::read_file_prefix("/proc/" + std::to_string(pid) + "/wchan", 256);
        return wchan && (*wchan == "wait_for_partner" || *wchan == "fifo_open");
    }
}

std::optional<std::string> in_mount_namespace(
    const std::function<bool()>& setup, const std::function<std::string()>& body)
{
    Child c = start_child([&] {
        bool ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!ready || !setup())
            ::_exit(kCannot);
        return body();
    });
    if (c.pid < 0)
        return "cannot start a child process";
    std::string report;
    drain(c.answer, report, true);
    ::close(c.answer);
    int status = reap(c.pid);
    if (status == kCannot)
        return std::nullopt;
    if (status != 0)
        return report + "the child ended abnormally";
    return report;
}

bool mount_tmpfs(const std::string& at, const std::string& options)
{
    return ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool bind_mount(const std::string& from, const std::string& at)
{
    return ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

std::optional<HookedRun> run_with_open_hook(const std::function<std::string()>& call, const std::string& opened,
    const std::function<void()>& at_open, const std::string& pipe)
{
    Child c = start_child([&] {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(kCannot);
        ::raise(SIGSTOP);
        return call();
    });
    if (c.pid < 0)
        return std::nullopt;
    HookedRun run;
    int status = 0;
    bool ended = false;
    if (::waitpid(c.pid, &status, 0) != c.pid || !WIFSTOPPED(status)
        || ::ptrace(PTRACE_SETOPTIONS, c.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(c.pid, SIGKILL);
        reap(c.pid);
        ::close(c.answer);
        return std::nullopt;
    }
    // Stops at every system call until the open asked for; then the child runs on its own.
    ::fcntl(c.answer, F_SETFL, O_NONBLOCK);
    int deliver = 0;
    if (opened.empty())
        ::ptrace(PTRACE_DETACH, c.pid, nullptr, 0);
    while (!opened.empty()) {
        drain(c.answer, run.answer, false);
        if (::ptrace(PTRACE_SYSCALL, c.pid, nullptr, deliver) != 0 || ::waitpid(c.pid, &status, 0) != c.pid
            || !WIFSTOPPED(status)) {
            ended = true;
            break;
        }
        deliver = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status) == SIGSTOP ? 0 : WSTOPSIG(status);
            continue;
        }
        auto path = opened_path(c.pid);
        if (!path || (*path != opened && *path != opened.substr(opened.rfind('/') + 1)))
            continue;
        at_open();
        run.hooked = true;
        ::ptrace(PTRACE_DETACH, c.pid, nullptr, 0);
        break;
    }
    while (!ended) {
        drain(c.answer, run.answer, false);
        pid_t done = ::waitpid(c.pid, &status, WNOHANG);
        if (done == c.pid || (done < 0 && errno != EINTR))
            break;
        if (!pipe.empty() && waits_for_writer(c.pid)) {
            run.waited_on_pipe = true;
            int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0)
                ::close(w);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drain(c.answer, run.answer, false);
    ::close(c.answer);
    bool exited = WIFEXITED(status);
    if (exited && WEXITSTATUS(status) == kCannot)
        return std::nullopt;
    if (!exited || WEXITSTATUS(status) != 0)
        run.answer += " (the child ended abnormally)";
    return run;
}

} // namespace qvtest
