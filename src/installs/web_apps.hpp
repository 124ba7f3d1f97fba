// Web apps recorded as installs, opening them and outside links, and the automatic-update
// setting.
#pragma once

#include "core/result.hpp"
#include "installs/records.hpp"

#include <string>

namespace qv {

struct App;

// Records the project as an install of version "live" with no files; emits install-complete.
Result<Installed> install_web_shortcut(App& app, const std::string& project);
// The web app's entry file inside the project's install folder; "web app file is not
// installed" for anything that is missing or would lead outside that folder.
Result<fs::path> web_app_file(const std::string& project, const std::string& html);
Result<void> open_web_app(App& app, const std::string& project, const std::string& html);
// Only http(s) and mail addresses leave for the system's handler.
Result<void> open_external(App& app, const std::string& url);
Result<void> set_auto_update(bool enabled);

} // namespace qv
