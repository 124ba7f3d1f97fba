// Window operations of the running framework. Main thread only: the desktop services hop
// there before they call these.
#pragma once

#include "core/result.hpp"
#include "shell/desktop_services.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qv::desktop {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // The same window calls as the desktop services, here on the main thread.
    QV_DESKTOP_WINDOWS(QV_DESKTOP_PURE)
    virtual void save_window_state() = 0;
    // The X11 window id of a window; safe from any thread.
    virtual std::optional<unsigned long> native_window_id(const std::string& label) = 0;
    // The toplevel of a window for transient dialogs (GtkWindow*), nullptr when unknown.
    virtual void* toplevel(const std::string& label) = 0;
    // Labels of every web-view window.
    virtual std::vector<std::string> labels() { return {}; }
};

} // namespace qv::desktop
