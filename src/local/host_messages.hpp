// What the launcher does with each message of the terminal host, apart from the connection
// itself. It needs only the local session list and a few outward actions, so tests, fuzzing and
// the throughput benchmark drive it without a window application.
#pragma once

#include "core/json.hpp"
#include "hostproto/protocol.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {
struct LocalState;
}

namespace qv::local {

struct LocalSession;

// The effects of host messages outside LocalState.
class HostMessageActions {
public:
    virtual ~HostMessageActions() = default;
    // Output (or a note) for the session's console pane.
    virtual void console_data(const std::string& sid, std::string_view text) = 0;
    // Closes the session's console after its queued output.
    virtual void console_closed(const std::string& sid, std::string_view reason) = 0;
    // Reports to the platform, in the background.
    virtual void session_done(const std::string& sid, const std::string& outcome) = 0;
    virtual void session_closed(const std::string& sid, const std::string& reason) = 0;
    virtual void hook(std::uint64_t id, const std::string& sid, const Json& payload) = 0;
    // Asks the host to retire (no session is left and it runs another version).
    virtual void retire_host() = 0;
    // Shortest time between two "did not reach this session" notes of one session.
    virtual std::chrono::milliseconds undelivered_note_gap() const = 0;
};

// A session entry of the hello or a "started" message as the launcher records it.
std::shared_ptr<LocalSession> local_session_from(const Json& entry, bool with_scrollback);

// One host message after the hello.
void handle_host_message(LocalState& local, HostMessageActions& actions, const Json& message);

// One line read from the host after the hello: output lines are taken apart without building a
// JSON tree (they are nearly all of the traffic); every other line is parsed and handled as above.
// A line that is no JSON object with a string "type" is ignored.
void handle_host_line(LocalState& local, HostMessageActions& actions, std::string_view line);

// One session's output, as a "data" message or an output frame brings it.
void handle_host_output(LocalState& local, HostMessageActions& actions, std::string_view sid, std::string_view text);

// One message as the launcher's reader returns it (a line or an output frame).
void handle_host_read(LocalState& local, HostMessageActions& actions, const hostproto::LineReader::Message& message);

} // namespace qv::local
