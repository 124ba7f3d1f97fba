#include "os/programs.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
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
        }
        ~SpawnSetup()
        {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
        }
        SpawnSetup(const SpawnSetup&) = delete;
        SpawnSetup& operator=(const SpawnSetup&) = delete;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
    };

    Result<pid_t> spawn(const std::vector<std::string>& argv, const std::string& cwd, bool own_session)
    {
        if (argv.empty() || argv[0].empty())
            return fail_os(ENOENT);
        for (const auto& a : argv)
            if (a.find('\0') != std::string::npos)
                return fail_os(EINVAL);
        SpawnSetup s;
        posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&s.actions, cwd.c_str());
        // The child starts with default signal handling and nothing blocked, whatever this
        // process has set for its own threads.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&s.attr, &none);
        posix_spawnattr_setsigdefault(&s.attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_session)
            flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&s.attr, flags);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        int rc = ::posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ);
        if (rc != 0)
            return fail_os(rc);
        return pid;
    }

    int wait_for(pid_t pid)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }

    class SystemProgramRunner final : public ProgramRunner {
    public:
        Result<void> start(const std::vector<std::string>& argv, const std::string& cwd) override
        {
            pid_t pid = TRY(spawn(argv, cwd, true));
            // The program outlives the call; a thread of its own collects its exit status.
            std::thread([pid] { wait_for(pid); }).detach();
            return {};
        }

        Result<int> run(const std::vector<std::string>& argv) override
        {
            pid_t pid = TRY(spawn(argv, {}, false));
            return wait_for(pid);
        }
    };
}

std::shared_ptr<ProgramRunner> system_program_runner()
{
    static auto runner = std::make_shared<SystemProgramRunner>();
    return runner;
}

void RecordingProgramRunner::script_missing(const std::string& program)
{
    m_data.with([&](Data& d) { d.missing.push_back(program); });
}

void RecordingProgramRunner::script_exit_code(const std::string& program, int code)
{
    m_data.with([&](Data& d) { d.exit_codes[program] = code; });
}

Json RecordingProgramRunner::calls() const
{
    return m_data.with([](Data& d) { return d.calls; });
}

void RecordingProgramRunner::clear_calls()
{
    m_data.with([](Data& d) { d.calls = Json::array(); });
}

Result<void> RecordingProgramRunner::start(const std::vector<std::string>& argv, const std::string& cwd)
{
    return m_data.with([&](Data& d) -> Result<void> {
        d.calls.push_back({ { "call", "start" }, { "argv", argv }, { "cwd", cwd } });
        if (argv.empty() || std::count(d.missing.begin(), d.missing.end(), argv[0]))
            return fail_os(ENOENT);
        return {};
    });
}

Result<int> RecordingProgramRunner::run(const std::vector<std::string>& argv)
{
    return m_data.with([&](Data& d) -> Result<int> {
        d.calls.push_back({ { "call", "run" }, { "argv", argv } });
        if (argv.empty() || std::count(d.missing.begin(), d.missing.end(), argv[0]))
            return fail_os(ENOENT);
        auto it = d.exit_codes.find(argv[0]);
        return it == d.exit_codes.end() ? 0 : it->second;
    });
}

} // namespace qv::os
