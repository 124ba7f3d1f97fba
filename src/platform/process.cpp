#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::platform {
namespace {

    struct Fd {
        int fd = -1;
        Fd() = default;
        Fd(const Fd&) = delete;
        Fd& operator=(const Fd&) = delete;
        ~Fd() { reset(); }
        void reset()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    };

    struct Pipe {
        Fd read, write;
        int open()
        {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return errno;
            read.fd = fds[0];
            write.fd = fds[1];
            return 0;
        }
    };

    struct SpawnActions {
        posix_spawn_file_actions_t actions;
        SpawnActions() { posix_spawn_file_actions_init(&actions); }
        ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    };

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

    // Reads both pipes until each reaches end of file.
    int drain(int out_fd, int err_fd, std::string& out, std::string& err)
    {
        pollfd fds[2] = { { out_fd, POLLIN, 0 }, { err_fd, POLLIN, 0 } };
        std::string* sinks[2] = { &out, &err };
        int open_count = 2;
        char buf[65536];
        while (open_count > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0) {
                    fds[i].fd = -1;
                    --open_count;
                    continue;
                }
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            }
        }
        return 0;
    }

} // namespace

Result<ProcessOutput> run_captured(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)
{
    if (argv.empty())
        return fail_os(EINVAL);
    Pipe out_pipe, err_pipe;
    if (int e = out_pipe.open())
        return fail_os(e);
    if (int e = err_pipe.open())
        return fail_os(e);

    SpawnActions sa;
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, out_pipe.write.fd, 1);
    posix_spawn_file_actions_adddup2(&sa.actions, err_pipe.write.fd, 2);

    std::vector<std::string> env_strings = merged_environment(env);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches the caller's PATH.
    int rc = ::posix_spawnp(&pid, argp[0], &sa.actions, nullptr, argp.data(), envp.data());
    if (rc != 0)
        return fail_os(rc);
    out_pipe.write.reset();
    err_pipe.write.reset();

    ProcessOutput result;
    int drain_error = drain(out_pipe.read.fd, err_pipe.read.fd, result.out, result.err);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return fail_os(errno);
    if (drain_error)
        return fail_os(drain_error);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace qv::platform
