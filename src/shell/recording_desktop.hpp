// A window layer that opens nothing: it records every call and answers dialogs from a script.
// Used by tests and by the headless mode of the test bridge.
#pragma once

#include "core/locked.hpp"
#include "shell/desktop_services.hpp"

#include <deque>
#include <map>
#include <set>

namespace qv {

class RecordingDesktop : public DesktopServices {
public:
    // Dialog answers are taken in order; with none scripted a dialog answers "closed".
    void script_dialog_answer(std::optional<std::string> answer);
    void script_files_answer(std::optional<std::vector<std::string>> answer);
    // Every call so far: {"call": "pick_folder", "title": ...}.
    Json calls() const;
    void clear_calls();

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

    // The one monitor a recorded window sits on.
    static NativeMonitor recorded_monitor() { return { "recorded", 0, 0, 1920, 1080, 1.0 }; }

    // A recorded window: its outer rectangle, as the last call left it (no frame is added).
    struct RecordedWindow {
        WindowRect rect { 0, 0, 800, 600 };
        bool visible = true;
        bool decorated = true;
        bool fullscreen = false;
        bool click_through = false;
        std::string owner;
    };
    std::optional<RecordedWindow> recorded_window(const std::string& label) const;

private:
    // Changes a window's record; false when there is no such window. "main" always exists.
    bool change(const std::string& label, const std::function<void(RecordedWindow&)>& fn);
    void tell(const std::string& label, WindowChange change);

    void record(Json entry);

    struct Data {
        Json calls = Json::array();
        std::deque<std::optional<std::string>> answers;
        std::deque<std::optional<std::vector<std::string>>> files_answers;
        std::string clipboard_text;
        std::optional<std::pair<std::vector<std::string>, bool>> clipboard_files;
        std::map<std::string, RecordedWindow> windows;
        std::multimap<std::string, WindowWatcher> watchers;
    };
    mutable Locked<Data> m_data;
};

} // namespace qv
