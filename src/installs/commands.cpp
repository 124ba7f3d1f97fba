#include "shell/registry.hpp"

namespace qv {

void register_install_commands(CommandRegistry&) { }

} // namespace qv
