// Coach sessions: one coding-agent process per coach id, started, listed, probed and stopped
// for the overlay pages, and all of them ended when the application exits.
#pragma once

#include "agents/agent_discovery.hpp"
#include "coach/engine_process.hpp"
#include "coach/timing.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv {
struct App;
struct KlymeState;
}

namespace qv::klyme {

// One coach: its engine process, the input writer and the briefing it was last given. The
// fields are the session lock's: a turn holds it from start to end.
class CoachSession {
public:
    std::timed_mutex mutex;

    // The coach's turns, starts and stops, in the order they were asked for (run_in_turn).
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool queue_running = false;

    // Under `mutex`. Setting `child` goes through set_child, so the exit can reach it.
    std::shared_ptr<EngineProcess> child;
    std::optional<std::string> last_digest;
    UniqueFd stdin_writer; // none once closed

    void set_child(std::shared_ptr<EngineProcess> proc);

    // Readable without the session lock: the application's exit ends the process through it
    // while a turn may still hold the lock.
    std::shared_ptr<EngineProcess> current() { return m_current.get(); }
    // Set at exit: no new process may start for this session.
    std::atomic<bool> closed { false };
    // Starts asked for and not yet begun; under the KlymeState lock. A stop leaves the session in
    // the state until its engine has ended, and then only when no start waits behind it.
    int starts_waiting = 0;

private:
    Locked<std::shared_ptr<EngineProcess>> m_current;
};

inline constexpr const char* kDefaultSystemPrompt
    = "You are a spoken voice companion. Everything you say is read aloud, so answer in one to three plain "
      "sentences: no lists, no markdown, no headings, no emoji. Ask a question rather than writing a paragraph.";

inline constexpr const char* kDisallowedTools = "Bash,Read,Write,Edit,WebFetch,WebSearch,Task";

struct StartOptions {
    std::string claude_path;
    std::string model;
    std::string system_prompt;
};

// How the coding-agent tool is started: a program and the arguments before the fixed ones.
struct CliCommand {
    std::string program;
    std::vector<std::string> args;
    bool via_cmd = false; // never here: command scripts of another system
};

// The tool found on this machine by the agent discovery. The path a page may send is not used:
// a page never chooses which program runs. Never fails: without a discovered tool the name
// `claude` is started, and that start reports what is missing.
CliCommand resolve_claude_command(
    const std::optional<std::string>& path_setting, const local::DiscoveryTiming& discovery);

// The whole command line of the engine: program, leading arguments, then the fixed ones.
std::vector<std::string> engine_command_line(
    const CliCommand& cli, const std::string& model, const std::string& system_prompt);

// emits klyme-state {id, state[, detail]}.
void emit_klyme_state(
    App& app, const std::string& id, const std::string& state, const std::optional<std::string>& detail = std::nullopt);

// The session of `id`, or none.
std::shared_ptr<CoachSession> find_session(KlymeState& state, const std::string& id);

// Runs `job` once everything asked of this coach before it has run: one piece of work at a time,
// on the blocking pool. Work waiting for its turn holds no thread, so a coach that does not
// answer can never starve the application's other commands.
void run_in_turn(const std::shared_ptr<CoachSession>& session, std::function<void()> job);

// Ends the session's process (whole group) and forgets its pipes and briefing; the session
// holds the process until it has ended. The caller holds the session's lock. Never fails.
void kill_coach_session(CoachSession& session);

// The command bodies' logic. The start and the stop end the coach's engine at once, so that a
// turn waiting on it answers that the coach was stopped, and then run in line with the coach's
// turns; `done` is called once they have ended (on whichever thread ran them). The stopped coach
// stays listed as running until its engine has ended.
void start_coach_async(App& app, KlymeState& state, const std::string& id, const StartOptions& options,
    std::function<void(Result<void>)> done);
void stop_coach_async(App& app, KlymeState& state, const std::string& id, std::function<void()> done);
// The same, waiting for the end.
Result<void> start_coach(App& app, KlymeState& state, const std::string& id, const StartOptions& options);
void stop_coach(App& app, KlymeState& state, const std::string& id);
// The ids that hold a process now; never waits for a turn.
std::vector<std::string> running_coaches(KlymeState& state);
Result<std::string> probe_claude(
    const std::optional<std::string>& path_setting, const local::DiscoveryTiming& discovery, const CoachTiming& timing);

// Takes every coach session out of the state and ends its process. Never waits for a turn
// for longer than the timing's exit_grace: a running turn is cut short instead.
void shutdown_coaches(KlymeState& state, const CoachTiming& timing);

} // namespace qv::klyme
