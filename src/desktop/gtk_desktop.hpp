// The desktop services of the window application on GTK: native file dialogs, the system's
// opener, the clipboard (text and file lists), libnotify notifications and the windows of the
// running framework. Every method may be called from any thread; GTK work hops to the main
// thread.
#pragma once

#include "desktop/browser_tiles.hpp"
#include "desktop/window_host.hpp"
#include "shell/desktop_services.hpp"

namespace qv::os::gtk {

// A file dialog's glob made blind to letter case ("*.png" -> "*.[pP][nN][gG]"): GTK matches
// patterns with case, while people name files PHOTO.JPG as often as photo.jpg.
std::string case_insensitive_glob(std::string_view glob);

class GtkDesktop : public DesktopServices {
public:
    explicit GtkDesktop(desktop::WindowHost& host);

    // Every shared service (window geometry in gtk_desktop_windows.cpp), then what only the
    // window application has: saved window state, native ids and browser tiles.
    QV_DESKTOP_SERVICES(QV_DESKTOP_OVERRIDE)
    Result<void> save_window_state() override;
    std::optional<unsigned long> native_window_id(const std::string& label) override;
    Result<void> open_tile(const std::string& host_label, const std::string& label, const std::string& url, double x,
        double y, double width, double height, TileEvents events) override;
    bool tile_exists(const std::string& label) override;
    Result<void> navigate_tile(const std::string& label, const std::string& url) override;
    Result<void> place_tile(
        const std::string& label, double x, double y, double width, double height, bool visible) override;
    Result<void> run_in_tile(const std::string& label, const std::string& script) override;
    Result<void> focus_tile(const std::string& label) override;
    Result<void> mute_tile(const std::string& label, bool muted, std::function<void(bool)> reply) override;
    std::optional<std::string> tile_address(const std::string& label) override;
    Result<void> close_tile(const std::string& label) override;
    std::vector<std::string> tile_labels() override;
    Result<void> tile_devtools(
        const std::string& label, const std::string& method, const std::string& params, TileReply reply) override;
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
ClipboardFiles parse_gnome_copied_files(std::string_view text);
std::vector<std::string> parse_uri_list(std::string_view text);

} // namespace qv::os::gtk
