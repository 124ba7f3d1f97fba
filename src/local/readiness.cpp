#include "local/readiness.hpp"

#include "agents/agent_discovery.hpp"
#include "core/fs.hpp"
#include "shell/app.hpp"

namespace qv::local {

std::pair<bool, std::string> agent_readiness(LocalState& state, const DiscoveryTiming& timing)
{
    auto cli = find_claude_cli(timing);
    bool connected = state.host->stream.get() != nullptr;
    return readiness_text(cli, connected, state.host->last_error.get());
}

std::string default_cwd() { return path_to_utf8(home_dir()); }

} // namespace qv::local
