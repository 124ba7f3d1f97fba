#include "shell/registry.hpp"

namespace qv {

void register_console_commands(CommandRegistry&) { }

} // namespace qv
