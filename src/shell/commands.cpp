#include "shell/registry.hpp"

namespace qv {

void register_shell_commands(CommandRegistry&) { }

} // namespace qv
