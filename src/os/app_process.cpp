#include "os/app_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::os {

namespace {

    class SpawnSetup {
    public:
        SpawnSetup()
        {
            posix_spawn_file_actions_init(&actions);
            posix_spawnattr_init(&attr);
            // The launcher ignores or blocks some signals; the app starts with the defaults.
            sigset_t none, defaults;
            sigemptyset(&none);
            sigemptyset(&defaults);
            for (int s : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT })
                sigaddset(&defaults, s);
            posix_spawnattr_setsigmask(&attr, &none);
            posix_spawnattr_setsigdefault(&attr, &defaults);
        }
        ~SpawnSetup()
        {
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&actions);
        }
        SpawnSetup(const SpawnSetup&) = delete;
        SpawnSetup& operator=(const SpawnSetup&) = delete;

        Result<std::uint32_t> run(const fs::path& program)
        {
            std::string path = program.string();
            std::string arg0 = path;
            char* argv[] = { arg0.data(), nullptr };
            pid_t pid = 0;
            int err = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
            if (err != 0)
                return fail_os(err);
            return static_cast<std::uint32_t>(pid);
        }

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
    };

} // namespace

Result<std::uint32_t> spawn_app(const fs::path& program)
{
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    std::string folder = program.parent_path().string();
    posix_spawn_file_actions_addchdir_np(&setup.actions, folder.empty() ? "/" : folder.c_str());
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return setup.run(program);
}

Result<std::uint32_t> spawn_detached(const fs::path& program)
{
    SpawnSetup setup;
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return setup.run(program);
}

void wait_for_exit(std::uint32_t pid)
{
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) { }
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
