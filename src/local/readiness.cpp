#include "local/readiness.hpp"

#include "core/fs.hpp"
#include "agents/agent_discovery.hpp"
#include "shell/app.hpp"

namespace qv::local {

std::pair<bool, std::string> agent_readiness(LocalState& state) { return claude_readiness(state); }

std::string default_cwd() { return path_to_utf8(home_dir()); }

} // namespace qv::local
