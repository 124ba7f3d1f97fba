#include "shell/registry.hpp"

namespace qv {

void register_files_commands(CommandRegistry&) { }

} // namespace qv
