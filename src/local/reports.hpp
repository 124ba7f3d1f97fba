// Session reports to the platform's canvas: done outcomes, hook events (whose answer goes back
// to the terminal host) and closes. Each runs as a task of the application; callers never wait.
#pragma once

#include "core/json.hpp"
#include "core/tasks.hpp"
#include "local/timing.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {
struct App;
struct HostLink;
}

namespace qv::local {

inline constexpr const char* kHookSignedOut = "this launcher is signed out — nothing was recorded";

void report_session_done(App& app, const std::string& sid, const std::string& outcome);
void forward_hook(App& app, std::uint64_t hook_id, const std::string& sid, const Json& payload);
// Tells the platform that a local session closed and why; nothing while signed out.
void report_session_closed(App& app, const std::string& sid, const std::string& reason);

// The report bodies, run on the calling thread (the entry points above run them as tasks of the
// application, with the App's time limits). A stop of `stop`'s group ends their requests and
// retries; the report is then given up.
void post_local_done(std::string base_url, std::string token, std::string client_id, std::string sid,
    std::string outcome, const LocalTiming& timing, const StopSignal* stop = nullptr);
void post_local_hook(std::string base_url, std::optional<std::string> token, std::string client_id, std::string sid,
    Json payload, std::uint64_t hook_id, HostLink& link, const LocalTiming& timing, const StopSignal* stop = nullptr);
void post_local_close(std::string base_url, std::string token, std::string client_id, std::string sid,
    std::string reason, const LocalTiming& timing, const StopSignal* stop = nullptr);

} // namespace qv::local
