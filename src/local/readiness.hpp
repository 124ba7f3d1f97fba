// Whether the coding agent can run here, as the heartbeat and local_info report it, and the
// default working folder of a session.
#pragma once

#include "agents/agent_discovery.hpp"

#include <string>
#include <utility>

namespace qv {
struct LocalState;
}

namespace qv::local {

// The coding agent is looked for within the given time limits.
std::pair<bool, std::string> agent_readiness(LocalState& state, const DiscoveryTiming& timing);
std::string default_cwd();

} // namespace qv::local
