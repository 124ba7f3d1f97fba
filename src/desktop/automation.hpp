// Lets WebDriver (WebKitWebDriver) drive the real window, for tests of what ships. Only ever
// switched on together with the test bridge: a person's normal start allows no automation.
#pragma once

#include <functional>
#include <webkit2/webkit2.h>

namespace qv::desktop {

// Allows automation on the app's web context. When a driver starts a session, the session's
// request for a view is answered with main_view() (the main window's view, which must have been
// created with "is-controlled-by-automation"); no other view is handed out.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view);

} // namespace qv::desktop
