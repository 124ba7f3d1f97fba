#include "platform/platform_commands.hpp"

namespace qv {

void register_platform_commands(CommandRegistry& r)
{
    platform::register_signin_commands(r);
    platform::register_account_commands(r);
    platform::register_alerts_commands(r);
    platform::register_project_commands(r);
    platform::register_icon_commands(r);
    platform::register_clone_commands(r);
    platform::register_session_commands(r);
    platform::register_secret_commands(r);
    platform::register_document_commands(r);
    platform::register_portal_commands(r);
    platform::register_desktop_commands(r);
}

} // namespace qv
