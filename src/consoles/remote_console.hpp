// The remote console: one WebSocket connection to the platform per open console, kept by a task
// that relays output to the pages, carries input and size changes to the server, pings, and
// reconnects with back-off until the console ends.
#pragma once

#include "consoles/console_handle.hpp"
#include "core/result.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {
struct App;
}

namespace qv::conout {

// Timing of the remote console. Held by the App (app.timings); a console's task takes a copy
// when it starts. Tests shorten it.
struct RemoteTiming {
    std::chrono::milliseconds initial_backoff { 1'000 };
    std::chrono::milliseconds backoff_cap { 15'000 };
    std::chrono::milliseconds ping_period { 20'000 };
    std::uint32_t jitter_modulo = 400; // jitter = millisecond part of the wall clock % this
    // Each step of a connection (finding the address, TCP, TLS, the WebSocket upgrade) gets this
    // long: a platform that accepts and then says nothing cannot keep a console connecting.
    std::chrono::milliseconds step_limit { 10'000 };
};

inline constexpr std::string_view kConnectErrorPrefix = "console connect failed: ";
inline constexpr std::string_view kHeaderValueError = "failed to parse header value";

// Server close reasons after which the console ends instead of reconnecting.
inline constexpr std::array<std::string_view, 9> kFinalCloseReasons = {
    "exited",
    "unauthorized",
    "session ended",
    "invalid project",
    "forbidden origin",
    "session not found",
    "project not found",
    "reattached elsewhere",
    "console unavailable on this server",
};
bool is_final_close_reason(std::string_view reason);

// true when a failed connection must not be retried: anything but a connection that failed for
// now (ErrorCode::ConnectFailed, or TimedOut for a step the platform did not answer in time);
// handshakes refused with 401, 403 or 404 carry ConnectRefused.
bool console_error_is_fatal(const Error& error);

struct ConnectParams {
    std::string base_url;
    std::string token;
    std::string kind = "console";
    std::string project;
    std::string session;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool fresh = false;
};

// base_url without trailing slashes (also the Origin header).
std::string console_origin(std::string_view base_url);
std::string console_ws_url(const ConnectParams& p);

// Milliseconds of jitter added to a back-off wait now.
std::uint32_t backoff_jitter_ms(const RemoteTiming& timing);

// How a console's first connection went, as its opener learns it.
struct FirstConnect {
    enum class Outcome {
        Connected,
        Failed, // `error` says why; the task goes on trying unless console_error_is_fatal says no
        Closed, // closed, replaced or the application ended before the attempt finished
    };
    Outcome outcome = Outcome::Closed;
    Error error;
};

// A console's task. Its first connection is made on the task's own event loop like every later
// one, so the command that opens it only waits for the outcome (a wait that holds no worker).
class RemoteConsoleTask : public TaskControl, public std::enable_shared_from_this<RemoteConsoleTask> {
public:
    static std::shared_ptr<RemoteConsoleTask> create();
    ~RemoteConsoleTask() override;

    // Starts the task as a task of the application (its exit aborts it): it connects with
    // params (fresh included), then runs the console. base_url, token, kind, project and session
    // come from params; the time limits are the App's.
    void start(App& app, const ConnectParams& params, std::shared_ptr<Outbox> outbox,
        std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<Locked<PaneSize>> size);

    // Waits for the outcome of the first connection. Every step of it has a time limit, and an
    // abort ends the wait at once.
    FirstConnect await_first();

    void abort() override;

    struct State;
    static void abort_state(State& state);

private:
    RemoteConsoleTask();
    std::shared_ptr<State> m_state;
};

} // namespace qv::conout
