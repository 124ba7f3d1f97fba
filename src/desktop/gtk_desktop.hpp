// The desktop services of the window application on GTK: native file dialogs, the system's
// opener, the clipboard (text and file lists), libnotify notifications and the windows of the
// running framework. Every method may be called from any thread; GTK work hops to the main
// thread.
#pragma once

#include "desktop/browser_tiles.hpp"
#include "desktop/window_host.hpp"
#include "shell/desktop_services.hpp"

namespace qv::os::gtk {

class GtkDesktop : public DesktopServices {
public:
    explicit GtkDesktop(desktop::WindowHost& host);

    std::optional<std::string> pick_folder(const std::string& title) override;
    std::optional<std::string> pick_file(const std::string& title, const std::vector<FileFilter>& filters) override;
    std::optional<std::vector<std::string>> pick_files(const std::string& title,
        const std::vector<FileFilter>& filters) override;
    std::optional<std::string> save_file(const std::string& title, const std::string& suggested_name,
        const std::vector<FileFilter>& filters) override;
    Result<void> open_url(const std::string& url) override;
    Result<void> open_path(const std::string& path) override;
    Result<void> reveal_path(const std::string& path) override;
    Result<void> open_with_chooser(const std::string& path) override;
    Result<std::string> clipboard_read_text() override;
    Result<void> clipboard_write_text(const std::string& text) override;
    Result<void> clipboard_write_files(const std::vector<std::string>& paths, bool cut) override;
    Result<std::optional<std::pair<std::vector<std::string>, bool>>> clipboard_read_files() override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> open_window(const WindowSpec& spec) override;
    Result<void> close_window(const std::string& label) override;
    bool window_exists(const std::string& label) override;
    Result<void> show_window(const std::string& label, bool visible) override;
    Result<void> set_window_bounds(const std::string& label, int x, int y, int width, int height) override;
    Result<void> set_fullscreen(const std::string& label, bool on) override;
    Result<void> focus_window(const std::string& label) override;
    void request_exit(int code) override;
    Result<void> save_window_state() override;
    std::optional<unsigned long> native_window_id(const std::string& label) override;
    // Window geometry (gtk_desktop_windows.cpp).
    std::vector<std::string> window_labels() override;
    Result<bool> window_visible(const std::string& label) override;
    Result<WindowRect> outer_rect(const std::string& label) override;
    Result<WindowRect> inner_rect(const std::string& label) override;
    Result<double> window_scale(const std::string& label) override;
    Result<bool> window_decorated(const std::string& label) override;
    Result<void> set_decorated(const std::string& label, bool on) override;
    Result<void> set_window_position(const std::string& label, int x, int y) override;
    Result<void> set_window_size(const std::string& label, unsigned width, unsigned height) override;
    Result<void> unmaximize(const std::string& label) override;
    Result<void> destroy_window(const std::string& label) override;
    Result<void> set_click_through(const std::string& label, bool on) override;
    Result<void> raise_window(const std::string& label) override;
    Result<std::vector<NativeMonitor>> monitors(const std::string& label) override;
    Result<std::optional<std::string>> primary_monitor(const std::string& label) override;
    Result<void> watch_window(const std::string& label, WindowWatcher watcher) override;
    Result<void> open_tile(const std::string& host_label, const std::string& label, const std::string& url, double x,
        double y, double width, double height, TileEvents events) override;
    bool tile_exists(const std::string& label) override;
    Result<void> navigate_tile(const std::string& label, const std::string& url) override;
    Result<void> place_tile(const std::string& label, double x, double y, double width, double height,
        bool visible) override;
    Result<void> run_in_tile(const std::string& label, const std::string& script) override;
    Result<void> focus_tile(const std::string& label) override;
    Result<bool> mute_tile(const std::string& label, bool muted) override;
    std::optional<std::string> tile_address(const std::string& label) override;
    Result<void> close_tile(const std::string& label) override;
    std::vector<std::string> tile_labels() override;
    Result<void> tile_devtools(const std::string& label, const std::string& method, const std::string& params,
        TileReply reply) override;
    // Main thread only: the tiles' views, for the page bridge.
    desktop::TileViews& tiles() { return m_tiles; }

private:
    desktop::WindowHost& m_host;
    desktop::TileViews m_tiles { m_host };
};

// The clipboard's file-list formats: "x-special/gnome-copied-files" ("copy" or "cut", then
// one file URI per line) and "text/uri-list" (URIs separated by CRLF, "#" lines are comments).
std::string gnome_copied_files_text(const std::vector<std::string>& paths, bool cut);
std::string uri_list_text(const std::vector<std::string>& paths);
// nullopt when the text holds no file.
std::optional<std::pair<std::vector<std::string>, bool>> parse_gnome_copied_files(std::string_view text);
std::vector<std::string> parse_uri_list(std::string_view text);

} // namespace qv::os::gtk
