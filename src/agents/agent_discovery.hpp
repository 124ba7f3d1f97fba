// Finding the coding agent (`claude`) on this machine, and whether this launcher can run local
// sessions with it.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {
struct LocalState;
}

namespace qv::local {

using Millis = std::chrono::milliseconds;

struct ClaudeCli {
    std::string command; // how a shell starts it: "claude", or the file's path quoted for sh
    std::string detail; // one line for people
    bool operator==(const ClaudeCli&) const = default;
};

// Every time limit of the search. Whoever looks for the coding agent passes its own (the App's,
// the terminal host's); tests shorten them.
struct DiscoveryTiming {
    Millis found_reuse { 300000 };
    Millis missing_reuse { 20000 };
    Millis probe_limit { 20000 };
    Millis lookup_limit { 8000 };
};

inline constexpr std::size_t kVersionMaxChars = 60;
inline constexpr const char* kClaudeNotInstalled
    = "Claude Code is not installed on this machine — nothing named claude answered --version on PATH";

// The cached search; may take many seconds when the cache is stale. How long an answer is
// reused and how long each probe may take come from `timing`.
std::optional<ClaudeCli> find_claude_cli(const DiscoveryTiming& timing);
// Back to the never-searched state, so the next call searches at once.
void reset_claude_cache();

// (ready, detail) for the heartbeat and local_info, given the host link's condition.
std::pair<bool, std::string> readiness_text(
    const std::optional<ClaudeCli>& cli, bool host_connected, const std::string& host_last_error);

// $HOME, else $USERPROFILE, else ".".
fs::path home_dir();

// Runs `/bin/sh -c command_text` with standard input from /dev/null, standard error discarded
// and standard output captured; its output, or a failure text ("could not start it: …",
// "it did not answer within {}s", "it exited {}", "no output: …").
Result<std::string> run_version_probe(const std::string& command_text, Millis limit);

// Candidate files in search order, each with whether it was found through PATH.
std::vector<std::pair<fs::path, bool>> claude_candidates(const std::vector<std::string>& lookup_lines);

// The first line of a probe's output, trimmed, cut to 60 characters.
std::string version_line(const std::string& output);

} // namespace qv::local
