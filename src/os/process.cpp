#include "os/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::os {

namespace {

    using Clock = std::chrono::steady_clock;

    class SpawnSetup {
    public:
        SpawnSetup()
        {
            posix_spawn_file_actions_init(&actions);
            posix_spawnattr_init(&attr);
        }
        ~SpawnSetup()
        {
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&actions);
        }
        SpawnSetup(const SpawnSetup&) = delete;
        SpawnSetup& operator=(const SpawnSetup&) = delete;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
    };

    // This process's environment with `extra` set on top, in the original order.
    std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra)
    {
        std::map<std::string, std::string> vars;
        std::vector<std::string> order;
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = entry.substr(0, eq);
            if (vars.emplace(key, entry.substr(eq + 1)).second)
                order.push_back(key);
        }
        for (const auto& [k, v] : extra) {
            if (vars.count(k) == 0)
                order.push_back(k);
            vars[k] = v;
        }
        std::vector<std::string> out;
        out.reserve(order.size());
        for (const auto& k : order)
            out.push_back(k + "=" + vars[k]);
        return out;
    }

    Result<std::pair<UniqueFd, UniqueFd>> make_pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail_os(errno);
        return std::pair<UniqueFd, UniqueFd>(UniqueFd(fds[0]), UniqueFd(fds[1]));
    }

    bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

    void kill_child(pid_t pid, bool leads_group) { ::kill(leads_group ? -pid : pid, SIGKILL); }

    int pidfd_open(pid_t pid)
    {
#ifdef SYS_pidfd_open
        return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
        (void)pid;
        errno = ENOSYS;
        return -1;
#endif
    }

} // namespace

Result<ChildProcess> spawn_process(const ProcessSpec& spec)
{
    if (spec.argv.empty() || (spec.program.empty() && spec.argv[0].empty()))
        return fail_os(ENOENT);
    for (const auto& a : spec.argv)
        if (has_nul(a))
            return fail_os(EINVAL);
    if (has_nul(spec.program) || has_nul(spec.cwd))
        return fail_os(EINVAL);

    SpawnSetup s;
    ChildProcess child;
    UniqueFd child_ends[3];
    const Stdio modes[3] = { spec.in, spec.out, spec.err };
    for (int fd = 0; fd < 3; ++fd) {
        switch (modes[fd]) {
        case Stdio::Null:
            posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
            break;
        case Stdio::Pipe: {
            auto [r, w] = TRY(make_pipe());
            UniqueFd& ours = fd == 0 ? child.in : fd == 1 ? child.out : child.err;
            ours = fd == 0 ? std::move(w) : std::move(r);
            child_ends[fd] = fd == 0 ? std::move(r) : std::move(w);
            posix_spawn_file_actions_adddup2(&s.actions, child_ends[fd].get(), fd);
            break;
        }
        case Stdio::Inherit:
            break;
        }
    }
    if (!spec.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&s.actions, spec.cwd.c_str());
    // The child gets its three standard streams and nothing else: a descriptor some library
    // opened without close-on-exec (a connection, a pipe) must not live on in it, where it would
    // keep that connection open after we close it.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.group == ProcessGroup::Own) {
        posix_spawnattr_setpgroup(&s.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    } else if (spec.group == ProcessGroup::Session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&s.attr, flags);

    std::vector<std::string> args = spec.argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char** env = environ;
    if (!spec.env.empty()) {
        env_strings = merged_environment(spec.env);
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    // posix_spawnp searches this process's PATH, not the child's.
    int rc = spec.program.empty() ? ::posix_spawnp(&pid, argp[0], &s.actions, &s.attr, argp.data(), env)
                                  : ::posix_spawn(&pid, spec.program.c_str(), &s.actions, &s.attr, argp.data(), env);
    if (rc != 0)
        return fail_os(rc);
    child.pid = pid;
    return child;
}

int wait_process(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

int exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool CapturedOutput::exited() const { return WIFEXITED(status); }
int CapturedOutput::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Result<CapturedOutput> collect_output(ChildProcess& child, const CaptureOptions& options)
{
    CapturedOutput result;
    const bool leads_group = ::getpgid(child.pid) == child.pid;
    std::optional<Clock::time_point> deadline;
    if (options.time_limit)
        deadline = Clock::now() + *options.time_limit;
    // The child's end is seen through a process descriptor where the system has one; otherwise
    // it is looked for every few milliseconds.
    UniqueFd pidfd(pidfd_open(child.pid));
    constexpr int kLookEveryMs = 50;

    child.in.reset();
    UniqueFd* streams[2] = { &child.out, &child.err };
    std::string* sinks[2] = { &result.out, &result.err };
    bool reaped = false;
    int status = 0;
    auto try_reap = [&]() -> Result<bool> {
        pid_t w = ::waitpid(child.pid, &status, WNOHANG);
        if (w < 0 && errno != EINTR)
            return fail_os(errno);
        if (w == child.pid)
            reaped = true;
        return reaped;
    };

    for (;;) {
        bool open = *streams[0] || *streams[1];
        if (!open && reaped)
            break;
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                if (!reaped) {
                    kill_child(child.pid, leads_group);
                    status = wait_process(child.pid);
                    result.timed_out = true;
                }
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        if (!reaped && !pidfd)
            wait_ms = wait_ms < 0 ? kLookEveryMs : std::min(wait_ms, kLookEveryMs);
        if (!open && !reaped && !deadline && pidfd) {
            // Nothing left to read and no limit: just wait.
            status = wait_process(child.pid);
            if (status == -1)
                return fail_os(errno);
            reaped = true;
            break;
        }

        pollfd fds[3];
        int n = 0;
        int which[3];
        for (int i = 0; i < 2; ++i)
            if (*streams[i]) {
                fds[n] = { streams[i]->get(), POLLIN, 0 };
                which[n++] = i;
            }
        if (!reaped && pidfd) {
            fds[n] = { pidfd.get(), POLLIN, 0 };
            which[n++] = 2;
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (r < 0 && errno != EINTR)
            return fail_os(errno);
        for (int k = 0; r > 0 && k < n; ++k) {
            if (fds[k].revents == 0 || which[k] == 2)
                continue;
            char buf[65536];
            ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                streams[which[k]]->reset();
                continue;
            }
            std::string& sink = *sinks[which[k]];
            if (sink.size() < options.max_bytes)
                sink.append(buf, std::min(static_cast<std::size_t>(got), options.max_bytes - sink.size()));
        }
        if (!reaped)
            TRY(try_reap());
        // Without a limit, output a leftover program still writes is read to its end, as a
        // pipe reader would; with one, the limit ends the wait.
    }
    if (!reaped && !result.timed_out) {
        status = wait_process(child.pid);
        if (status == -1)
            return fail_os(errno);
    }
    result.status = status;
    return result;
}

Result<CapturedOutput> capture_output(ProcessSpec spec, const CaptureOptions& options)
{
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Pipe;
    auto child = TRY(spawn_process(spec));
    return collect_output(child, options);
}

Result<pid_t> start_detached(const ProcessSpec& spec, std::function<void(int status)> on_exit)
{
    auto child = TRY(spawn_process(spec));
    pid_t pid = child.pid;
    try {
        std::thread([pid, on_exit = std::move(on_exit)] {
            int status = wait_process(pid);
            if (on_exit)
                on_exit(status);
        }).detach();
    } catch (...) {
        // No reaper thread: the child runs on and becomes a zombie when it ends; better than
        // killing what was asked for.
    }
    return pid;
}

} // namespace qv::os
