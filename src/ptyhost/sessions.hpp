// Host sessions: start, lookup and the small operations on a running session.
#pragma once

#include "ptyhost/host_state.hpp"

#include <optional>
#include <string>

namespace qv::ptyhost {

inline constexpr std::uint16_t kSessionCols = 200;
inline constexpr std::uint16_t kSessionRows = 50;

// Starts a session (nothing happens when a session with that sid already runs); the error's
// text is what "start-failed" carries.
Result<void> ptyhost_start_session(PtyHostState& state, const std::string& sid, const std::optional<std::string>& name,
    const std::optional<std::string>& cwd, const std::string& prompt);

std::shared_ptr<HostSession> ptyhost_find_session(PtyHostState& state, const std::string& sid);
std::shared_ptr<HostSession> ptyhost_remove_session(PtyHostState& state, const std::string& sid);

// Writes all of `data` under the writer lock.
Result<void> pty_write(HostSession& session, std::string_view data);
// Bracketed paste on a thread of its own.
void pty_paste(PtyHostState& state, std::shared_ptr<HostSession> session, std::string text);
void pty_resize(HostSession& session, std::uint16_t cols, std::uint16_t rows);
void pty_kill(HostSession& session);
bool session_alive(HostSession& session);
std::uint64_t now_millis();

// The session-tools folder beside the discovery file.
fs::path session_tools_dir(const fs::path& discovery_path);
// "session-<sid>.settings.json" with every character but ASCII letters, digits, '-' and '_'
// replaced by '_'.
std::string settings_file_name(std::string_view sid);
// The settings object that routes the agent's five events to tbx-status.
Json settings_json(const fs::path& tbx_status);
// Content of one hook helper: a /bin/sh script running the program's hook client.
std::string helper_script(const std::string& executable, std::string_view hook);
// YYYY-MM-DDTHH:MM:SSZ
std::string utc_timestamp(std::time_t t);

} // namespace qv::ptyhost
