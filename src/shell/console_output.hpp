// The three console events the pages receive, and the output queue that turns many small
// pieces of terminal output into at most one "console-data" event per console per tick.
#pragma once

#include "core/json.hpp"
#include "core/utf8.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {
struct App;
}

namespace qv::conout {

// Limits of the output queue. Tests may shorten the tick before the first push.
struct ConoutLimits {
    std::chrono::milliseconds tick { 16 };
    std::size_t chunk_cap = 262'144; // most bytes taken from one console per tick
    std::size_t backlog_limit = 8'388'608; // a console's pending text longer than this is trimmed
    std::size_t backlog_kept = 4'194'304; // newest bytes kept by a trim
};
ConoutLimits& conout_limits();

struct ConsoleStatus {
    std::string project;
    std::string session;
    std::string status; // "reconnecting" or "connected"
    std::string reason; // always "" today
    std::uint32_t attempt = 0;
};

inline constexpr const char* kConsoleData = "console-data";
inline constexpr const char* kConsoleClosed = "console-closed";

// One application's output queue (App::console_output). Its output task, a task of the
// application, starts with the first push.
struct OutputQueue;
std::shared_ptr<OutputQueue> new_output_queue();

// Queues output for (event, project, session); the output task emits it.
void conout_push(App& app, std::string_view event, std::string_view project, std::string_view session,
    std::string_view data);
// Emits at once, as one event, everything still queued for ("console-data", project, session).
void conout_flush(App& app, std::string_view project, std::string_view session);

void emit_console_data(App& app, std::string_view event, std::string_view project, std::string_view session,
    std::string_view data);
void emit_console_closed(App& app, std::string_view event, std::string_view project, std::string_view session,
    std::string_view reason);
void emit_console_status(App& app, std::string_view event, const ConsoleStatus& status);

// Flushes the console's queued output and then emits its closed event, under the emission lock
// the output task holds from taking a chunk to emitting it: the page never sees output of a
// console after its close.
void emit_closed_after_output(App& app, std::string_view closed_event, std::string_view project,
    std::string_view session, std::string_view reason);
// Close of a local session: project "@" + client id.
void emit_local_console_closed(App& app, std::string_view client_id, std::string_view session,
    std::string_view reason);

// Runs one pass of the output task now (tests use it instead of waiting for a tick).
void conout_tick_now(App& app);
// Bytes queued for one console (tests).
std::size_t conout_pending(App& app, std::string_view project, std::string_view session);

} // namespace qv::conout
