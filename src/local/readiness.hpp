// Whether the coding agent can run here, as the heartbeat and local_info report it, and the
// default working folder of a session.
#pragma once

#include <string>
#include <utility>

namespace qv {
struct LocalState;
}

namespace qv::local {

std::pair<bool, std::string> agent_readiness(LocalState& state);
std::string default_cwd();

} // namespace qv::local
