// The terminal-host client: finds or starts this machine's terminal host, greets it, mirrors its
// sessions, turns its messages into console output and platform reports, and reconnects.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/tasks.hpp"
#include "hostproto/protocol.hpp"
#include "local/timing.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv {
struct App;
}

namespace qv::local {

inline constexpr const char* kNotTheHost = "not the terminal host";
inline constexpr const char* kHostHungUp = "the terminal host hung up";
inline constexpr std::size_t kLastErrorChars = 140;

// Starts a terminal host (detached, own session, no standard streams, reaped) and waits for its
// discovery file to show a new token. A stop of `stop`'s group ends the wait.
Result<hostproto::Discovery> start_terminal_host(
    const fs::path& path, const LocalTiming& timing, const StopSignal* stop = nullptr);

// The client's task: connects, reads and reconnects until its group stops (the socket is then
// shut down, so no wait holds the stop up).
void host_client_loop(App& app, fs::path discovery_path, const StopSignal& stop);

} // namespace qv::local
