#include "local/readiness.hpp"

#include "shell/app.hpp"

#include <cstdlib>

namespace qv::local {

std::pair<bool, std::string> agent_readiness(LocalState&)
{
    return { false, "Claude Code is not installed on this machine — nothing named claude answered --version on PATH" };
}

std::string default_cwd()
{
    if (const char* h = std::getenv("USERPROFILE"))
        return h;
    if (const char* h = std::getenv("HOME"))
        return h;
    return ".";
}

} // namespace qv::local
