#include "os/app_process.hpp"

#include "os/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

void wait_for_exit(std::uint32_t pid) { (void)wait_process(static_cast<pid_t>(pid)); }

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
