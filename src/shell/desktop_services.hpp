// What command bodies may ask of the window layer and the desktop. Bodies never touch GTK or
// the OS directly: the window application installs a GTK implementation, tests and headless
// runs a recording one (recording_desktop.hpp) whose dialog answers tests script.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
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
    // The account the address signs in (a preview's sign-on code): the window opens only while
    // that account is signed in.
    std::optional<std::string> account;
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

// A file list on the clipboard and whether it was cut (a move) rather than copied.
using ClipboardFiles = std::optional<std::pair<std::vector<std::string>, bool>>;

// The services every window layer gives, declared once as rows of (result, name, parameters).
// The interface below turns each row into a pure virtual method; an implementation declares its
// overrides from the same rows, QV_DESKTOP_SERVICES(QV_DESKTOP_OVERRIDE), so the interface and
// its implementations cannot drift apart.
#define QV_DESKTOP_PURE(result, name, params) virtual result name params = 0;
#define QV_DESKTOP_OVERRIDE(result, name, params) result name params override;

// clang-format off

// Dialogs. Blocking: call them from worker threads, never from the main thread. nullopt means
// the person closed the dialog.
#define QV_DESKTOP_DIALOGS(X)                                                                                    \
    X(std::optional<std::string>, pick_folder, (const std::string& title))                                       \
    X(std::optional<std::string>, pick_file, (const std::string& title, const std::vector<FileFilter>& filters)) \
    X(std::optional<std::vector<std::string>>, pick_files,                                                       \
        (const std::string& title, const std::vector<FileFilter>& filters))                                      \
    X(std::optional<std::string>, save_file,                                                                     \
        (const std::string& title, const std::string& suggested_name, const std::vector<FileFilter>& filters))

// open_url and open_path open an address or a path with the system's default handler;
// reveal_path shows an item in the system file browser; open_with_chooser shows the desktop's
// application chooser for an item and opens it with the application picked there, answering
// once the chooser is shown, without waiting for the person.
#define QV_DESKTOP_OPENERS(X)                               \
    X(Result<void>, open_url, (const std::string& url))     \
    X(Result<void>, open_path, (const std::string& path))   \
    X(Result<void>, reveal_path, (const std::string& path)) \
    X(Result<void>, open_with_chooser, (const std::string& path))

// The plain-text clipboard ("" when it holds no text) and the file-list clipboard (cut marks a
// move; reading answers nullopt when no file list is held); a desktop notification under the
// application's name.
#define QV_DESKTOP_CLIPBOARD_AND_NOTICES(X)                                                   \
    X(Result<std::string>, clipboard_read_text, ())                                           \
    X(Result<void>, clipboard_write_text, (const std::string& text))                          \
    X(Result<void>, clipboard_write_files, (const std::vector<std::string>& paths, bool cut)) \
    X(Result<ClipboardFiles>, clipboard_read_files, ())                                       \
    X(Result<void>, notify, (const std::string& title, const std::string& body))

// The application's windows, and a request to quit the event loop (exit handling then runs).
#define QV_DESKTOP_WINDOWS(X)                                                                           \
    X(Result<void>, open_window, (const WindowSpec& spec))                                              \
    X(Result<void>, close_window, (const std::string& label))                                           \
    X(bool, window_exists, (const std::string& label))                                                  \
    X(Result<void>, show_window, (const std::string& label, bool visible))                              \
    X(Result<void>, set_window_bounds, (const std::string& label, int x, int y, int width, int height)) \
    X(Result<void>, set_fullscreen, (const std::string& label, bool on))                                \
    X(Result<void>, focus_window, (const std::string& label))                                           \
    X(void, request_exit, (int code))

// Window geometry and state, physical pixels; a missing window is an error. Outer means the
// frame the window manager adds, inner the page's area. set_window_size sets the outer size (the
// frame, when there is one, is part of it); unmaximize and set_fullscreen(false) answer once the
// window manager has restored the window (or after a moment, when it does not); destroy_window
// destroys at once, without asking the page (a close request may be refused); set_click_through
// lets clicks pass through the window to whatever lies below it (an empty input shape);
// raise_window raises it to the top of the stack without activating it; monitors and
// primary_monitor tell the monitors of the display the window is on and the name of the primary
// one; watch_window calls the watcher on the main thread whenever the window moves, changes size
// or scale, and once when it is destroyed (the watcher lives as long as the window).
#define QV_DESKTOP_GEOMETRY(X)                                                                    \
    X(std::vector<std::string>, window_labels, ())                                                \
    X(Result<bool>, window_visible, (const std::string& label))                                   \
    X(Result<WindowRect>, outer_rect, (const std::string& label))                                 \
    X(Result<WindowRect>, inner_rect, (const std::string& label))                                 \
    X(Result<double>, window_scale, (const std::string& label))                                   \
    X(Result<bool>, window_decorated, (const std::string& label))                                 \
    X(Result<void>, set_decorated, (const std::string& label, bool on))                           \
    X(Result<void>, set_window_position, (const std::string& label, int x, int y))                \
    X(Result<void>, set_window_size, (const std::string& label, unsigned width, unsigned height)) \
    X(Result<void>, unmaximize, (const std::string& label))                                       \
    X(Result<void>, destroy_window, (const std::string& label))                                   \
    X(Result<void>, set_click_through, (const std::string& label, bool on))                       \
    X(Result<void>, raise_window, (const std::string& label))                                     \
    X(Result<std::vector<NativeMonitor>>, monitors, (const std::string& label))                   \
    X(Result<std::optional<std::string>>, primary_monitor, (const std::string& label))            \
    X(Result<void>, watch_window, (const std::string& label, WindowWatcher watcher))

#define QV_DESKTOP_SERVICES(X)          \
    QV_DESKTOP_DIALOGS(X)               \
    QV_DESKTOP_OPENERS(X)               \
    QV_DESKTOP_CLIPBOARD_AND_NOTICES(X) \
    QV_DESKTOP_WINDOWS(X)               \
    QV_DESKTOP_GEOMETRY(X)

// clang-format on

class DesktopServices {
protected:
    static tl::unexpected<Error> no_windows(const std::string& label)
    {
        return fail("there is no window called " + label);
    }

public:
    virtual ~DesktopServices() = default;

    using WindowWatcher = std::function<void(WindowChange)>;
    // Every window method is safe to call from any thread (implementations hop to the main
    // thread and wait).
    QV_DESKTOP_SERVICES(QV_DESKTOP_PURE)

    // Writes every window's size, position and maximized state now (a self-update does this
    // before it restarts). Safe from any thread.
    virtual Result<void> save_window_state() { return {}; }
    // Browser tiles: child web views over an app window, each showing an outside page in a web
    // context of their own (no page interface, no app scheme). Safe from any thread. `events`
    // receives the tile's "browser:*" events (name, payload) on the main thread.
    using TileEvents = std::function<void(const std::string& event, const OrderedJson& payload)>;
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
    virtual Result<void> place_tile(
        const std::string& label, double x, double y, double width, double height, bool visible)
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
    // Sets the muted state without waiting: `reply` later receives the state as read back (false
    // when the tile is gone), at most once, on the main thread. A failure here means the request
    // could not be handed over.
    virtual Result<void> mute_tile(const std::string& label, bool muted, std::function<void(bool)> reply)
    {
        (void)label, (void)muted, (void)reply;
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
    virtual Result<void> tile_devtools(
        const std::string& label, const std::string& method, const std::string& params, TileReply reply)
    {
        (void)label, (void)method, (void)params, (void)reply;
        return fail("browser tiles need the window layer");
    }

    // The native (X11) id of a window; nullopt when it does not exist. Safe from any thread.
    virtual std::optional<unsigned long> native_window_id(const std::string& label)
    {
        (void)label;
        return std::nullopt;
    }
};

} // namespace qv
