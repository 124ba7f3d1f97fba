// One turn of conversation with a running coach: the person's words (with a screen photo and
// the daily briefing when due) go to the engine as one stream-JSON user message, and the reply
// streams back to the pages piece by piece.
#pragma once

#include "coach/reply_line.hpp"
#include "coach/timing.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "os/screen_capture.hpp"

#include <functional>
#include <optional>
#include <string>

namespace qv {
struct App;
struct KlymeState;
}

namespace qv::klyme {

inline constexpr const char* kScreenNote
    = "[Attached: a photograph of the screen the person is looking at right now, sent automatically with "
      "everything they say in this mode. It is context, not a question — use it when what they ask depends on "
      "what is in front of them, and otherwise do not mention it at all.]";

inline constexpr const char* kNotStarted = "This coach has not been started.";
inline constexpr const char* kNotRunning = "This coach is not running.";
inline constexpr const char* kInputClosed = "The coach's input is closed.";
inline constexpr const char* kOutputUnavailable = "The coach's output is unavailable.";
inline constexpr const char* kStoppedResponding = "The coach stopped responding — the session was closed. If this "
                                                  "keeps happening, check that `claude` runs on this machine.";
inline constexpr const char* kReturnedError = "The coach returned an error.";
inline constexpr const char* kExitedBeforeAnswering = "The coach exited before answering";
// A turn whose engine was ended by a stop, a new start of the coach or the application's exit.
inline constexpr const char* kStopped = "The coach was stopped.";

// Where a turn gets its photo and briefing; tests replace them.
struct TurnSources {
    std::function<Result<os::Screenshot>()> photo; // blocking; run on the blocking pool
    std::function<std::optional<std::string>(const CoachTiming&)> digest; // within the turn's limits
};
TurnSources& turn_sources();
// Back to the real screen photo and briefing.
void reset_turn_sources();

// The user message line (compact JSON, keys in alphabetical order, one line feed at the end).
std::string build_user_message(const std::optional<os::Screenshot>& photo, const std::string& text);

// Begins one turn: emits klyme-state "thinking", takes the photo and the briefing, then waits
// in line behind the coach's earlier turns (holding no thread) and talks to it. `done` gets the
// whole reply text, or the failure text, after klyme-delta for every piece and klyme-state
// "idle" or "error" last; it runs on whichever thread ended the turn.
void start_coach_turn(App& app, KlymeState& state, const std::string& id, const std::string& text, bool screen,
    std::function<void(Result<std::string>)> done);
// start_coach_turn, waiting for its end.
Result<std::string> run_coach_turn(
    App& app, KlymeState& state, const std::string& id, const std::string& text, bool screen);

// emits klyme-delta {id, text}.
void emit_klyme_delta(App& app, const std::string& id, const std::string& text);

} // namespace qv::klyme
