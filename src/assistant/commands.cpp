#include "shell/registry.hpp"

namespace qv {

void register_screen_capture_command(CommandRegistry&);
void register_assistant_state_commands(CommandRegistry&);
void register_browser_commands(CommandRegistry&);

void register_assistant_commands(CommandRegistry& r)
{
    register_assistant_state_commands(r);
    register_screen_capture_command(r);
    register_browser_commands(r);
}

} // namespace qv
