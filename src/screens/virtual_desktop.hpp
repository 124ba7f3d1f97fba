// Remembers on which virtual desktop the main window was last seen and moves it back there at
// the next start (EWMH _NET_WM_DESKTOP over X11). One background thread restores, then watches
// the window every 2 seconds and records its desktop in "virtual-desktop.json" in the data
// folder whenever it changes. Every failure is silent.
#pragma once

#include "core/fs.hpp"
#include "core/tasks.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {
struct App;
class DesktopServices;
}

namespace qv::os {

inline constexpr const char* kVirtualDesktopFile = "virtual-desktop.json";

struct VirtualDesktopTiming {
    int restore_attempts = 12;
    std::chrono::milliseconds restore_gap { 250 };
    std::chrono::milliseconds watch_period { 2000 };
};

// The data folder (created with its parents) joined with the file name; nullopt when the
// folder cannot be had.
std::optional<fs::path> virtual_desktop_file();

// The desktop of the main window as its text form (the desktop number, "0" for the first);
// nullopt without a window, without virtual desktops, or when the window is on all desktops.
std::optional<std::string> main_window_desktop_id(App& app);
// Writes {"desktop_id": id} in place; failures are dropped.
void save_desktop_id(App& app, const std::string& id);

// Starts the restore-and-watch task of the application; it ends when the main window is gone,
// at once on a display without virtual desktops, and at the application's exit.
void start_virtual_desktop_thread(App& app, VirtualDesktopTiming timing = {});

// The file's text: an object with the member on its own line, no line break at the end.
std::string desktop_state_text(const std::string& id);
// The remembered desktop of a file's text: nullopt when the text is not one JSON object, or
// `desktop_id` is absent, null, or not a desktop number.
std::optional<unsigned> parse_desktop_state(std::string_view text);

// The X11 side, for the thread and the tests.
class VirtualDesktops {
public:
    virtual ~VirtualDesktops() = default;
    virtual bool supported() = 0;
    virtual std::optional<unsigned> window_desktop(unsigned long window) = 0;
    virtual bool move_window(unsigned long window, unsigned desktop) = 0;
};
// A fresh connection to the display of $DISPLAY; nullptr when there is none.
std::unique_ptr<VirtualDesktops> connect_virtual_desktops();

// The task body: restore, then watch (ends when the window is gone, or when `stop`'s group stops).
void virtual_desktop_thread(
    std::shared_ptr<DesktopServices> desktop, VirtualDesktopTiming timing, const StopSignal* stop = nullptr);

} // namespace qv::os
