// Every module's bodies, attached in one place: the window layer is the one layer that links
// all feature modules.
#include "shell/registry.hpp"

namespace qv {

void register_all_commands(CommandRegistry& r)
{
    register_shell_commands(r);
    register_platform_commands(r);
    register_console_commands(r);
    register_local_commands(r);
    register_install_commands(r);
    register_transfers_commands(r);
    register_files_commands(r);
    register_assistant_commands(r);
    register_voice_commands(r);
    register_klyme_commands(r);
    register_screens_commands(r);
}

} // namespace qv
