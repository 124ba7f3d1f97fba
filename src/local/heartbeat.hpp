// The bridge's main task: who is signed in, the heartbeat to the platform, and the requests the
// platform's canvas queued for this machine.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv {
struct App;
}

namespace qv::local {

struct QueuedRequest {
    std::string id;
    std::string kind;
    std::string sid;
    std::optional<std::string> name, cwd, prompt, act, tile;
    std::optional<double> x, y;
    std::optional<std::string> text, button, slug;
};

// Reads a heartbeat answer strictly: a key given twice anywhere, a request without id or kind,
// or a field of the wrong type makes the whole answer invalid.
Result<std::vector<QueuedRequest>> parse_heartbeat_reply(std::string_view body);

// This machine's name as the heartbeat sends it.
std::string machine_name();

// Ends every local session (sign-out or another person signed in).
void drop_local_sessions(App& app);

// Runs one cycle; answers how long to sleep before the next.
std::chrono::milliseconds heartbeat_cycle(App& app);
// Handles one request (after the heartbeat's answer was read).
void handle_request(App& app, const QueuedRequest& request);

// Starts the never-ending main task on a thread of its own.
void start_local_main_task(App& app);

} // namespace qv::local
