#include "local/readiness.hpp"

#include "core/fs.hpp"
#include "shell/app.hpp"

#include <cstdlib>

#if __has_include("local/agent_discovery.hpp")
#include "local/agent_discovery.hpp"
#define QV_HAS_AGENT_DISCOVERY 1
#endif

namespace qv::local {

#ifdef QV_HAS_AGENT_DISCOVERY

std::pair<bool, std::string> agent_readiness(LocalState& state) { return claude_readiness(state); }

std::string default_cwd() { return path_to_utf8(home_dir()); }

#else

// Until the agent search is part of this build, nothing can run here.
std::pair<bool, std::string> agent_readiness(LocalState&)
{
    return { false, "Claude Code is not installed on this machine — nothing named claude answered --version on PATH" };
}

std::string default_cwd()
{
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    return ".";
}

#endif

} // namespace qv::local
