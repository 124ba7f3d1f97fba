#include "shell/registry.hpp"

namespace qv {

void register_assistant_commands(CommandRegistry&) { }

} // namespace qv
