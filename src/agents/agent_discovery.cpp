#include "agents/agent_discovery.hpp"

#include "core/text.hpp"
#include "core/white_space.hpp"

#include "core/locked.hpp"
#include "os/pty.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::local {

namespace {

    using Clock = std::chrono::steady_clock;

    Locked<DiscoveryTiming>& timing_slot()
    {
        static Locked<DiscoveryTiming> t;
        return t;
    }

    struct Cache {
        bool searched = false;
        std::optional<ClaudeCli> result;
        Clock::time_point at;
    };

    Locked<Cache>& cache()
    {
        static Locked<Cache> c;
        return c;
    }

    // The most a probe's output is kept; a version answer is one short line.
    constexpr std::size_t kMaxProbeOutput = 1024 * 1024;

    std::optional<std::string> env(const char* name)
    {
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    }

    class PosixSpawnSetup {
    public:
        PosixSpawnSetup()
        {
            ::posix_spawn_file_actions_init(&fa);
            ::posix_spawnattr_init(&attr);
        }
        ~PosixSpawnSetup()
        {
            ::posix_spawn_file_actions_destroy(&fa);
            ::posix_spawnattr_destroy(&attr);
        }
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
    };

    std::string seconds_text(Millis limit)
    {
        auto s = limit.count() / 1000;
        return std::to_string(s);
    }

} // namespace

void set_discovery_timing(const DiscoveryTiming& timing) { timing_slot().set(timing); }
DiscoveryTiming discovery_timing() { return timing_slot().get(); }

fs::path home_dir()
{
    if (auto h = env("USERPROFILE"))
        return fs::path(*h);
    if (auto h = env("HOME"))
        return fs::path(*h);
    return fs::path(".");
}

std::string version_line(const std::string& output)
{
    auto nl = output.find('\n');
    std::string line(trim_white_space(std::string_view(output).substr(0, nl)));
    // Cut to 60 characters, never inside one.
    std::size_t chars = 0, i = 0;
    while (i < line.size()) {
        if (chars == kVersionMaxChars)
            return line.substr(0, i);
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    return line;
}

Result<std::string> run_version_probe(const std::string& command_text, Millis limit)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail("could not start it: " + last_os_error());
    int rd = fds[0], wr = fds[1];
    PosixSpawnSetup ps;
    ::posix_spawn_file_actions_addopen(&ps.fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&ps.fa, wr, 1);
    ::posix_spawn_file_actions_addopen(&ps.fa, 2, "/dev/null", O_WRONLY, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&ps.attr, &all);
    ::posix_spawnattr_setsigmask(&ps.attr, &none);
    ::posix_spawnattr_setpgroup(&ps.attr, 0); // its own group, so a time-out ends its children too
    ::posix_spawnattr_setflags(&ps.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string sh = "sh", dash_c = "-c", text = command_text;
    char* argv[] = { sh.data(), dash_c.data(), text.data(), nullptr };
    pid_t pid = -1;
    int err = ::posix_spawn(&pid, "/bin/sh", &ps.fa, &ps.attr, argv, environ);
    ::close(wr);
    if (err != 0) {
        ::close(rd);
        return fail("could not start it: " + os_error_text(err));
    }

    const auto poll_every = discovery_timing().probe_poll;
    const auto deadline = Clock::now() + limit;
    std::string out;
    bool eof = false;
    int status = 0;
    bool exited = false;
    auto drain = [&](int wait_ms) {
        pollfd p { rd, POLLIN, 0 };
        int r = ::poll(&p, 1, wait_ms);
        if (r <= 0)
            return;
        char buf[4096];
        ssize_t n = ::read(rd, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0 || errno != EINTR)
                eof = true;
            return;
        }
        if (out.size() < kMaxProbeOutput)
            out.append(buf, static_cast<std::size_t>(n));
    };
    while (!exited) {
        if (!eof)
            drain(static_cast<int>(poll_every.count()));
        else
            std::this_thread::sleep_for(poll_every);
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w < 0 && errno != EINTR) {
            int e = errno;
            ::close(rd);
            return fail("could not wait for it: " + os_error_text(e));
        }
        if (w == pid) {
            exited = true;
            break;
        }
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            ::close(rd);
            return fail("it did not answer within " + seconds_text(limit) + "s");
        }
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (code != 0) {
        ::close(rd);
        return fail("it exited " + std::to_string(code));
    }
    // The rest of the output; a child it left behind holding the pipe cannot hold us past the limit.
    while (!eof && Clock::now() < deadline)
        drain(static_cast<int>(poll_every.count()));
    ::close(rd);
    return to_valid_utf8(out);
}

std::vector<std::pair<fs::path, bool>> claude_candidates(const std::vector<std::string>& lookup_lines)
{
    std::vector<std::pair<fs::path, bool>> list;
    auto add = [&](const fs::path& p, bool through_path) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec))
            return;
        for (auto& [q, f] : list)
            if (q == p)
                return;
        list.emplace_back(p, through_path);
    };
    for (auto& raw : lookup_lines) {
        std::string line(trim_white_space(raw));
        if (!line.empty() && line.find_first_of("/\\") != std::string::npos)
            add(fs::path(line), true);
    }
    if (auto path = env("PATH")) {
        std::size_t start = 0;
        while (start <= path->size()) {
            auto end = path->find(':', start);
            if (end == std::string::npos)
                end = path->size();
            std::string dir = path->substr(start, end - start);
            if (!dir.empty())
                add(fs::path(dir) / "claude", true);
            start = end + 1;
        }
    }
    std::optional<std::string> home = env("USERPROFILE");
    if (!home)
        home = env("HOME");
    if (home) {
        for (const char* sub : { ".local/bin", ".claude/local", ".bun/bin", ".npm-global/bin", "AppData/Roaming/npm",
                 "AppData/Local/npm", "AppData/Local/Programs/claude" })
            add(fs::path(*home) / sub / "claude", false);
    }
    for (const char* var : { "npm_config_prefix", "NPM_CONFIG_PREFIX", "ProgramFiles", "LOCALAPPDATA" }) {
        if (auto prefix = env(var)) {
            add(fs::path(*prefix) / "nodejs" / "claude", false);
            add(fs::path(*prefix) / "bin" / "claude", false);
            add(fs::path(*prefix) / "claude", false);
        }
    }
    for (const char* dir : { "/usr/local/bin", "/opt/homebrew/bin", "/usr/bin" })
        add(fs::path(dir) / "claude", false);
    return list;
}

std::optional<ClaudeCli> find_claude_cli()
{
    const auto t = discovery_timing();
    {
        auto c = cache().lock();
        if (c->searched) {
            auto reuse = c->result ? t.found_reuse : t.missing_reuse;
            if (Clock::now() - c->at < reuse)
                return c->result;
        }
    }

    auto search = [&]() -> std::optional<ClaudeCli> {
        if (auto out = run_version_probe("claude --version", t.probe_limit)) {
            std::string v = version_line(*out);
            if (!v.empty())
                return ClaudeCli { "claude", "claude " + v };
        }
        std::vector<std::string> lines;
        if (auto out = run_version_probe("command -v claude", t.lookup_limit)) {
            std::size_t start = 0;
            while (start < out->size()) {
                auto end = out->find('\n', start);
                if (end == std::string::npos)
                    end = out->size();
                std::string line = out->substr(start, end - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
                start = end + 1;
            }
        }
        auto candidates = claude_candidates(lines);
        std::optional<std::pair<std::pair<fs::path, bool>, std::string>> first_failure;
        auto command_for = [](const std::pair<fs::path, bool>& c) {
            return c.second ? std::string("claude") : os::shell_quote(c.first.string());
        };
        for (auto& c : candidates) {
            auto out = run_version_probe(os::shell_quote(c.first.string()) + " --version", t.probe_limit);
            std::string failure;
            if (out) {
                std::string v = version_line(*out);
                if (!v.empty()) {
                    return ClaudeCli { command_for(c),
                        "claude " + v + " at " + path_to_utf8(c.first) + (c.second ? "" : " (not on PATH)") };
                }
                failure = "it answered nothing at all";
            } else {
                failure = out.error().message;
            }
            if (!first_failure)
                first_failure.emplace(c, failure);
        }
        if (first_failure) {
            auto& [c, why] = *first_failure;
            return ClaudeCli { command_for(c), "claude at " + path_to_utf8(c.first) + " (--version: " + why + ")" };
        }
        return std::nullopt;
    };

    auto result = search();
    auto c = cache().lock();
    c->searched = true;
    c->result = result;
    c->at = Clock::now();
    return result;
}

void reset_claude_cache()
{
    auto c = cache().lock();
    c->searched = false;
    c->result.reset();
}

std::pair<bool, std::string> readiness_text(
    const std::optional<ClaudeCli>& cli, bool host_connected, const std::string& host_last_error)
{
    if (!cli)
        return { false, kClaudeNotInstalled };
    if (host_connected)
        return { true, cli->detail };
    if (!host_last_error.empty())
        return { false, cli->detail + " — but this launcher's terminal host is not running: " + host_last_error };
    return { false, cli->detail + " — but this launcher's terminal host is not running yet" };
}

} // namespace qv::local
