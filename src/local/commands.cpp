#include "shell/registry.hpp"

namespace qv {

void register_local_commands(CommandRegistry&) { }

} // namespace qv
