// What command bodies may ask of the window layer and the desktop. Bodies never touch GTK or
// the OS directly: the window application installs a GTK implementation, tests and headless
// runs a recording one (recording_desktop.hpp) whose dialog answers tests script.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct FileFilter {
    std::string name; // "PNG image"
    std::vector<std::string> patterns; // {"*.png"}
};

struct WindowSpec {
    std::string label; // "float-chat", "screen-2", "test-myproj"
    std::string url; // app page ("index.html?float=chat") or, for preview windows, a remote URL
    bool remote = false; // a remote page: no IPC handler, separate web context
    std::string title;
    std::string init_script; // runs at document start before the page's scripts
    int x = 0, y = 0, width = 800, height = 600;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    bool visible = true;
    bool resizable = true;
    bool shadow = true;
    // A window that belongs to another (transient for it): stays above it, never in the
    // taskbar on its own. Empty: a free window.
    std::string owner;
};

// A window's or a monitor's rectangle in physical pixels of the virtual desktop.
struct WindowRect {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
};

// One monitor as the window layer reports it (physical pixels).
struct NativeMonitor {
    std::string name; // "" when the system reports none
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    double scale = 1.0;
};

// What a window watcher hears about its window.
enum class WindowChange { Moved, Destroyed };

class DesktopServices {
protected:
    static tl::unexpected<Error> no_windows(const std::string& label)
    {
        return fail("there is no window called " + label);
    }

public:
    virtual ~DesktopServices() = default;

    // Dialogs. Blocking: call them from worker threads, never from the main thread. nullopt
    // means the person closed the dialog.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
    virtual std::optional<std::string> pick_file(const std::string& title, const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::vector<std::string>> pick_files(const std::string& title,
        const std::vector<FileFilter>& filters)
        = 0;
    virtual std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name,
        const std::vector<FileFilter>& filters)
        = 0;

    // Opens an address or a path with the system's default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> open_path(const std::string& path) = 0;
    // Reveals an item in the system file browser.
    virtual Result<void> reveal_path(const std::string& path) = 0;
    // Shows the desktop's application chooser for an item and opens it with the application
    // picked there; answers once the chooser is shown, without waiting for the person.
    virtual Result<void> open_with_chooser(const std::string& path)
    {
        (void)path;
        return fail("no application chooser is available here");
    }

    // Plain-text clipboard; "" when it holds no text.
    virtual Result<std::string> clipboard_read_text() = 0;
    virtual Result<void> clipboard_write_text(const std::string& text) = 0;
    // File-list clipboard (cut marks a move). read answers nullopt when no file list is held.
    virtual Result<void> clipboard_write_files(const std::vector<std::string>& paths, bool cut) = 0;
    virtual Result<std::optional<std::pair<std::vector<std::string>, bool>>> clipboard_read_files() = 0;

    // Desktop notification under the application's name.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;

    // Windows of the application. Safe to call from any thread (implementations hop to the
    // main thread and wait).
    virtual Result<void> open_window(const WindowSpec& spec) = 0;
    virtual Result<void> close_window(const std::string& label) = 0;
    virtual bool window_exists(const std::string& label) = 0;
    virtual Result<void> show_window(const std::string& label, bool visible) = 0;
    virtual Result<void> set_window_bounds(const std::string& label, int x, int y, int width, int height) = 0;
    virtual Result<void> set_fullscreen(const std::string& label, bool on) = 0;
    virtual Result<void> focus_window(const std::string& label) = 0;

    // Asks the application to quit its event loop (exit handling then runs).
    virtual void request_exit(int code) = 0;

    // Writes every window's size, position and maximized state now (a self-update does this
    // before it restarts). Safe from any thread.
    virtual Result<void> save_window_state() { return {}; }
    // Browser tiles: child web views over an app window, each showing an outside page in a web
    // context of their own (no page interface, no app scheme). Safe from any thread. `events`
    // receives the tile's "browser:*" events (name, payload) on the main thread.
    using TileEvents = std::function<void(const std::string& event, const Json& payload)>;
    virtual Result<void> open_tile(const std::string& host_label, const std::string& label, const std::string& url,
        double x, double y, double width, double height, TileEvents events)
    {
        (void)host_label, (void)label, (void)url, (void)x, (void)y, (void)width, (void)height, (void)events;
        return fail("browser tiles need the window layer");
    }
    virtual bool tile_exists(const std::string& label)
    {
        (void)label;
        return false;
    }
    virtual Result<void> navigate_tile(const std::string& label, const std::string& url)
    {
        (void)label, (void)url;
        return fail("browser tiles need the window layer");
    }
    // Hidden when visible is false; otherwise placed, then sized, then shown.
    virtual Result<void> place_tile(const std::string& label, double x, double y, double width, double height,
        bool visible)
    {
        (void)label, (void)x, (void)y, (void)width, (void)height, (void)visible;
        return fail("browser tiles need the window layer");
    }
    // Hands a script to the tile's page without waiting for its value.
    virtual Result<void> run_in_tile(const std::string& label, const std::string& script)
    {
        (void)label, (void)script;
        return fail("browser tiles need the window layer");
    }
    virtual Result<void> focus_tile(const std::string& label)
    {
        (void)label;
        return fail("browser tiles need the window layer");
    }
    // Sets the muted state and answers it as read back.
    virtual Result<bool> mute_tile(const std::string& label, bool muted)
    {
        (void)label, (void)muted;
        return fail("browser tiles need the window layer");
    }
    // The tile's current address; nullopt when there is no tile or no address.
    virtual std::optional<std::string> tile_address(const std::string& label)
    {
        (void)label;
        return std::nullopt;
    }
    virtual Result<void> close_tile(const std::string& label)
    {
        (void)label;
        return fail("browser tiles need the window layer");
    }
    // Labels of the living tiles.
    virtual std::vector<std::string> tile_labels() { return {}; }
    // Runs one DevTools-protocol method on a tile's page without waiting: the method is handed
    // to the main thread, and `reply` later receives its result as JSON text or a failure text,
    // at most once, on the main thread (never, when the page never answers). A failure here
    // means the request could not be handed over.
    using TileReply = std::function<void(Result<std::string>)>;
    virtual Result<void> tile_devtools(const std::string& label, const std::string& method,
        const std::string& params, TileReply reply)
    {
        (void)label, (void)method, (void)params, (void)reply;
        return fail("browser tiles need the window layer");
    }

    // Window geometry and state, physical pixels. Safe from any thread; a missing window is
    // an error. Outer means the frame the window manager adds, inner the page's area.
    virtual std::vector<std::string> window_labels() { return {}; }
    virtual Result<bool> window_visible(const std::string& label) { return no_windows(label); }
    virtual Result<WindowRect> outer_rect(const std::string& label) { return no_windows(label); }
    virtual Result<WindowRect> inner_rect(const std::string& label) { return no_windows(label); }
    virtual Result<double> window_scale(const std::string& label) { return no_windows(label); }
    virtual Result<bool> window_decorated(const std::string& label) { return no_windows(label); }
    virtual Result<void> set_decorated(const std::string& label, bool on) { return (void)on, no_windows(label); }
    virtual Result<void> set_window_position(const std::string& label, int x, int y)
    {
        return (void)x, (void)y, no_windows(label);
    }
    // The outer size: the frame, when there is one, is part of it.
    virtual Result<void> set_window_size(const std::string& label, unsigned width, unsigned height)
    {
        return (void)width, (void)height, no_windows(label);
    }
    virtual Result<void> unmaximize(const std::string& label) { return no_windows(label); }
    // Destroys at once, without asking the page (a close request may be refused).
    virtual Result<void> destroy_window(const std::string& label) { return no_windows(label); }
    // Clicks pass through the window to whatever lies below it (an empty input shape).
    virtual Result<void> set_click_through(const std::string& label, bool on) { return (void)on, no_windows(label); }
    // Raises the window to the top of the stack without activating it.
    virtual Result<void> raise_window(const std::string& label) { return no_windows(label); }
    // The monitors of the display the window is on, and the name of the primary one.
    virtual Result<std::vector<NativeMonitor>> monitors(const std::string& label) { return no_windows(label); }
    virtual Result<std::optional<std::string>> primary_monitor(const std::string& label) { return no_windows(label); }
    // Calls the watcher on the main thread whenever the window moves, changes size or scale,
    // and once when it is destroyed. The watcher lives as long as the window.
    using WindowWatcher = std::function<void(WindowChange)>;
    virtual Result<void> watch_window(const std::string& label, WindowWatcher watcher)
    {
        return (void)watcher, no_windows(label);
    }

    // The native (X11) id of a window; nullopt when it does not exist. Safe from any thread.
    virtual std::optional<unsigned long> native_window_id(const std::string& label)
    {
        (void)label;
        return std::nullopt;
    }
};

} // namespace qv
