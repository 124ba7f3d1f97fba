#include "shell/registry.hpp"

namespace qv {

void register_platform_commands(CommandRegistry&) { }

} // namespace qv
