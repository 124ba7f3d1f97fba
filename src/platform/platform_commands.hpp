// The platform commands, attached by area.
#pragma once

#include "core/json.hpp"
#include "shell/registry.hpp"

#include <optional>
#include <string>

namespace qv::platform {

void register_signin_commands(CommandRegistry&); // save_token, google_login_*, get_state
void register_account_commands(CommandRegistry&); // me, stats, models, agent sign-in, machine, tasks
void register_alerts_commands(CommandRegistry&); // maroq_alerts
void register_project_commands(CommandRegistry&); // list, create, detail, update, delete
void register_icon_commands(CommandRegistry&); // set_project_icon, generate_project_icon
void register_clone_commands(CommandRegistry&); // clone_project
void register_session_commands(CommandRegistry&); // dev_status, dev_sessions
void register_secret_commands(CommandRegistry&); // list_secrets, set_secret, delete_secret
void register_document_commands(CommandRegistry&); // credits_status, host_stats, system_get/put
void register_portal_commands(CommandRegistry&); // portal_sso_url, open_test_window
void register_desktop_commands(CommandRegistry&); // clipboard_read_text, notify, open_app_settings

// A record's optional text as the pages expect it: the text, or null.
inline OrderedJson text_or_null(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

} // namespace qv::platform
