#include "shell/registry.hpp"

namespace qv {

void register_voice_commands(CommandRegistry&) { }

} // namespace qv
