// Small operations on LocalState shared by the whole local-session bridge.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "local/session.hpp"
#include "local/timing.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qv {
struct App;
struct HostLink;
struct LocalState;
}

namespace qv::local {

std::string local_client_id(LocalState& state);
std::string local_project(LocalState& state); // "@" + client id
std::vector<std::shared_ptr<LocalSession>> local_session_handles(LocalState& state);
std::shared_ptr<LocalSession> find_local_session(LocalState& state, const std::string& sid);

inline constexpr const char* kHostNotConnected = "the terminal host is not connected";
inline constexpr const char* kHostLost = "lost the connection to the terminal host";
// Hands one request line to the connection's writer under the link's lock (never waits for the
// socket); fails when no connection is up or it has failed.
Result<void> send_to_host(HostLink& link, const Json& request);

// Ends one local session: drops it here, tells the host to kill it and the page "stopped".
void stop_local_session(App& app, const std::string& sid);

// Output of a local session (or a note) for its pane, through the output queue.
void emit_local_console_data(App& app, const std::string& client_id, const std::string& session, std::string_view text);

// ESC "[90m" note ESC "[0m" CR LF.
std::string grey_note(std::string_view note);

// POST /api/clients/bye; outcome ignored.
void post_client_bye(
    const std::string& base_url, const std::string& token, const std::string& client_id, const LocalTiming& timing);

} // namespace qv::local
