#include "agents/agent_discovery.hpp"

#include "core/white_space.hpp"

#include "core/locked.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "os/process.hpp"
#include "os/pty.hpp"

#include <cstdlib>

namespace qv::local {

namespace {

    using Clock = std::chrono::steady_clock;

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

    std::string seconds_text(Millis limit)
    {
        auto s = limit.count() / 1000;
        return std::to_string(s);
    }

} // namespace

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
    return std::string(utf8_prefix_chars(line, kVersionMaxChars));
}

Result<std::string> run_version_probe(const std::string& command_text, Millis limit)
{
    os::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.argv = { "sh", "-c", command_text };
    spec.out = os::Stdio::Pipe;
    spec.group = os::ProcessGroup::Own; // so a time-out ends its children too
    auto child = os::spawn_process(spec);
    if (!child)
        return fail_with(child.error().prefixed("could not start it: "));
    os::CaptureOptions options;
    options.time_limit = limit;
    options.max_bytes = kMaxProbeOutput;
    auto ran = os::collect_output(*child, options);
    if (!ran)
        return fail_with(ran.error().prefixed("could not wait for it: "));
    if (ran->timed_out)
        return fail("it did not answer within " + seconds_text(limit) + "s", ErrorCode::TimedOut);
    if (int code = os::exit_code_of(ran->status); code != 0)
        return fail("it exited " + std::to_string(code));
    return to_valid_utf8(ran->out);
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

std::optional<ClaudeCli> find_claude_cli(const DiscoveryTiming& t)
{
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
