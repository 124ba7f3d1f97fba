// Console commands that act on agent sessions through the platform's HTTP API.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>

namespace qv {
struct App;
}

namespace qv::conout {

Result<void> console_kill_session(App& app, const std::string& project, const std::string& session);
Result<std::uint32_t> console_kill_all();
Result<std::uint32_t> console_kill_project(const std::string& project);
Result<Json> console_state(const std::string& project);
Result<Json> console_snapshot(const std::string& project, const std::string& sid);

} // namespace qv::conout
