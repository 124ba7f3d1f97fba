#include "os/app_process.hpp"

#include "core/unique_fd.hpp"
#include "os/process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::os {

namespace {

    // The program with no arguments; the launcher ignores or blocks some signals, the app
    // starts with the defaults.
    Result<std::uint32_t> start_program(const fs::path& program, ProcessSpec spec)
    {
        spec.program = program.string();
        spec.argv = { spec.program };
        auto child = TRY(spawn_process(spec));
        return static_cast<std::uint32_t>(child.pid);
    }

} // namespace

Result<std::uint32_t> spawn_app(const fs::path& program)
{
    ProcessSpec spec;
    spec.in = Stdio::Null;
    spec.out = Stdio::Inherit;
    spec.err = Stdio::Inherit;
    std::string folder = program.parent_path().string();
    spec.cwd = folder.empty() ? "/" : folder;
    spec.group = ProcessGroup::Own;
    return start_program(program, std::move(spec));
}

Result<std::uint32_t> spawn_detached(const fs::path& program)
{
    ProcessSpec spec;
    spec.in = Stdio::Inherit;
    spec.out = Stdio::Inherit;
    spec.err = Stdio::Inherit;
    return start_program(program, std::move(spec));
}

bool wait_for_exit(std::uint32_t pid, const StopSignal& stop)
{
    auto id = static_cast<pid_t>(pid);
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (process && wake) {
        auto waker = stop.on_stop([fd = wake.get()] {
            std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        });
        pollfd fds[2] = { { process.get(), POLLIN, 0 }, { wake.get(), POLLIN, 0 } };
        int r;
        do
            r = ::poll(fds, 2, -1);
        while (r < 0 && errno == EINTR);
        if (r > 0 && (fds[1].revents & POLLIN))
            return false;
        // The process ended (or the wait failed, which counts as its end): collect it.
        (void)wait_process(id);
        return true;
    }
    // No process descriptor here: look now and then, the stop ending the pause.
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
            (void)wait_process(id);
            return true;
        }
        if (stop.wait_for(std::chrono::milliseconds(200)))
            return false;
    }
}

void kill_process_group(std::uint32_t pid)
{
    if (pid > 1)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
}

Result<fs::path> own_executable_path()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail_os(ec.value());
    return p;
}

} // namespace qv::os
