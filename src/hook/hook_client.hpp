// The hook client: `quorvane --hook NAME ARGS...`, run inside an agent session to report back
// to the terminal host. Needs no display.
#pragma once

#include <string>
#include <vector>

namespace qv::hook {

// Runs the hook and answers the process exit code (0, 1 or 2).
int hook_client_main(const std::string& name, const std::vector<std::string>& args);

} // namespace qv::hook
