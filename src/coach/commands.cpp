#include "shell/registry.hpp"

namespace qv {

void register_klyme_commands(CommandRegistry&) { }

} // namespace qv
