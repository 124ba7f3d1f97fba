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
    virtual Result<void> open_window(const WindowSpec& spec) = 0;
    virtual Result<void> close_window(const std::string& label) = 0;
    virtual bool window_exists(const std::string& label) = 0;
    virtual Result<void> show_window(const std::string& label, bool visible) = 0;
    virtual Result<void> set_window_bounds(const std::string& label, int x, int y, int width, int height) = 0;
    virtual Result<void> set_fullscreen(const std::string& label, bool on) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;
    virtual void request_exit(int code) = 0;
    virtual void save_window_state() = 0;
    // The X11 window id of a window; safe from any thread.
    virtual std::optional<unsigned long> native_window_id(const std::string& label) = 0;
    // The toplevel of a window for transient dialogs (GtkWindow*), nullptr when unknown.
    virtual void* toplevel(const std::string& label) = 0;
    // Labels of every web-view window.
    virtual std::vector<std::string> labels() { return {}; }
};

} // namespace qv::desktop
