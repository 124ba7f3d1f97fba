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

    QV_DESKTOP_SERVICES(QV_DESKTOP_OVERRIDE)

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
    // Records a call that has nothing else to do and succeeds.
    Result<void> recorded(Json entry);

    struct Data {
        Json calls = Json::array();
        std::deque<std::optional<std::string>> answers;
        std::deque<std::optional<std::vector<std::string>>> files_answers;
        std::string clipboard_text;
        ClipboardFiles clipboard_files;
        std::map<std::string, RecordedWindow> windows;
        std::multimap<std::string, WindowWatcher> watchers;
    };
    mutable Locked<Data> m_data;
};

} // namespace qv
