// Console commands that act on agent sessions through the platform's HTTP API.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/api.hpp"

#include <cstdint>
#include <string>

namespace qv {
struct App;
}

namespace qv::conout {

Result<void> console_kill_session(App& app, const std::string& project, const std::string& session);
Result<std::uint32_t> console_kill_all(const PlatformClient& client);
Result<std::uint32_t> console_kill_project(const PlatformClient& client, const std::string& project);
Result<OrderedJson> console_state(const PlatformClient& client, const std::string& project);
Result<OrderedJson> console_snapshot(const PlatformClient& client, const std::string& project, const std::string& sid);

} // namespace qv::conout
