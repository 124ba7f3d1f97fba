#include "hook/hook_client.hpp"

#include <cstdio>

namespace qv::hook {

int hook_client_main(const std::string& name, const std::vector<std::string>&)
{
    std::fprintf(stderr, "no such hook: %s\n", name.c_str());
    return 2;
}

} // namespace qv::hook
