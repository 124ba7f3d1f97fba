// The console commands: terminal panes onto remote sessions (over the remote console task) and
// onto local sessions (through the terminal host).
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {
struct App;
}

namespace qv::conout {

inline constexpr const char* kOtherMachine = "that session is running on another machine — open the canvas there to watch it";
inline constexpr const char* kLocalGone = "that local session is no longer running";
inline constexpr const char* kLocalNotRunning = "that local session is not running";
inline constexpr const char* kConsoleNotOpen = "console not open";
inline constexpr const char* kConsoleChannelClosed = "console closed";

bool is_local_project(const std::string& project);

// true when a connection was started or a local session attached; false when the remote
// console was already open and fresh was false.
Result<bool> console_open(App& app, const std::string& project, const std::string& session, bool fresh,
    std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows);
Result<void> console_send(App& app, const std::string& project, const std::string& session, const std::string& data);
void resize_console(App& app, const std::string& project, const std::string& session, std::uint16_t cols,
    std::uint16_t rows);
void console_close(App& app, const std::string& project, const std::string& session);
bool console_is_open(App& app, const std::string& project, const std::string& session);

// What the snapshot waiter does once its wait is over: a note when nothing arrived for the
// session in time.
void await_local_snapshot(App& app, const std::string& session);

} // namespace qv::conout
