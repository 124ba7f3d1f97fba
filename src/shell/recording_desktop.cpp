#include "shell/recording_desktop.hpp"

#include "core/fs.hpp"

#include <algorithm>
#include <cstdlib>

namespace qv {

namespace {

    // Headless runs of the whole application (browser tests through the test bridge) script
    // dialog answers in a file: QUORVANE_TEST_DIALOGS names a JSON array whose first element
    // answers the next dialog (a path, a list of paths for several files, or null for a closed
    // dialog) and is then taken off. No file, or an empty array, answers "closed".
    std::optional<Json> next_file_answer()
    {
        const char* file = std::getenv("QUORVANE_TEST_DIALOGS");
        if (!file || !*file)
            return std::nullopt;
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        auto text = read_file(file);
        auto list = text ? parse_json_lenient(*text) : std::nullopt;
        if (!list || !list->is_array() || list->empty())
            return std::nullopt;
        Json first = list->front();
        list->erase(list->begin());
        (void)write_file_atomic(file, dump_json(*list), 0600);
        return first;
    }

    std::optional<std::string> scripted_path_answer()
    {
        auto answer = next_file_answer();
        if (answer && answer->is_string())
            return answer->get<std::string>();
        return std::nullopt;
    }

    std::optional<std::vector<std::string>> scripted_files_answer()
    {
        auto answer = next_file_answer();
        if (!answer)
            return std::nullopt;
        if (answer->is_string())
            return std::vector<std::string> { answer->get<std::string>() };
        std::vector<std::string> paths;
        if (!answer->is_array())
            return std::nullopt;
        for (const auto& p : *answer) {
            if (p.is_string())
                paths.push_back(p.get<std::string>());
        }
        return paths;
    }

    // A dialog's answer: the next one scripted in process, else the next in the tests' file.
    template <class T>
    std::optional<T> next_answer(std::deque<std::optional<T>>& queue, std::optional<T> (*from_file)())
    {
        if (queue.empty())
            return from_file();
        auto answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }

} // namespace

void RecordingDesktop::record(Json entry)
{
    m_data.with([&](Data& d) { d.calls.push_back(std::move(entry)); });
}

Result<void> RecordingDesktop::recorded(Json entry)
{
    record(std::move(entry));
    return {};
}

void RecordingDesktop::script_dialog_answer(std::optional<std::string> answer)
{
    m_data.with([&](Data& d) { d.answers.push_back(std::move(answer)); });
}

void RecordingDesktop::script_files_answer(std::optional<std::vector<std::string>> answer)
{
    m_data.with([&](Data& d) { d.files_answers.push_back(std::move(answer)); });
}

Json RecordingDesktop::calls() const
{
    return m_data.with([](Data& d) { return d.calls; });
}

void RecordingDesktop::clear_calls()
{
    m_data.with([](Data& d) { d.calls = Json::array(); });
}

static Json filters_json(const std::vector<FileFilter>& filters)
{
    Json out = Json::array();
    for (const auto& f : filters)
        out.push_back({ { "name", f.name }, { "patterns", f.patterns } });
    return out;
}

std::optional<std::string> RecordingDesktop::pick_folder(const std::string& title)
{
    record({ { "call", "pick_folder" }, { "title", title } });
    return m_data.with([](Data& d) { return next_answer(d.answers, scripted_path_answer); });
}

std::optional<std::string> RecordingDesktop::pick_file(const std::string& title, const std::vector<FileFilter>& f)
{
    record({ { "call", "pick_file" }, { "title", title }, { "filters", filters_json(f) } });
    return m_data.with([](Data& d) { return next_answer(d.answers, scripted_path_answer); });
}

std::optional<std::vector<std::string>> RecordingDesktop::pick_files(
    const std::string& title, const std::vector<FileFilter>& f)
{
    record({ { "call", "pick_files" }, { "title", title }, { "filters", filters_json(f) } });
    return m_data.with([](Data& d) { return next_answer(d.files_answers, scripted_files_answer); });
}

std::optional<std::string> RecordingDesktop::save_file(
    const std::string& title, const std::string& suggested, const std::vector<FileFilter>& f)
{
    record({ { "call", "save_file" }, { "title", title }, { "suggested", suggested }, { "filters", filters_json(f) } });
    return m_data.with([](Data& d) { return next_answer(d.answers, scripted_path_answer); });
}

Result<void> RecordingDesktop::open_url(const std::string& url)
{
    return recorded({ { "call", "open_url" }, { "url", url } });
}

Result<void> RecordingDesktop::open_path(const std::string& path)
{
    return recorded({ { "call", "open_path" }, { "path", path } });
}

Result<void> RecordingDesktop::reveal_path(const std::string& path)
{
    return recorded({ { "call", "reveal_path" }, { "path", path } });
}

Result<void> RecordingDesktop::open_with_chooser(const std::string& path)
{
    return recorded({ { "call", "open_with_chooser" }, { "path", path } });
}

Result<std::string> RecordingDesktop::clipboard_read_text()
{
    record({ { "call", "clipboard_read_text" } });
    return m_data.with([](Data& d) { return d.clipboard_text; });
}

Result<void> RecordingDesktop::clipboard_write_text(const std::string& text)
{
    record({ { "call", "clipboard_write_text" }, { "text", text } });
    m_data.with([&](Data& d) {
        d.clipboard_text = text;
        d.clipboard_files.reset();
    });
    return {};
}

Result<void> RecordingDesktop::clipboard_write_files(const std::vector<std::string>& paths, bool cut)
{
    record({ { "call", "clipboard_write_files" }, { "paths", paths }, { "cut", cut } });
    m_data.with([&](Data& d) { d.clipboard_files = std::make_pair(paths, cut); });
    return {};
}

Result<ClipboardFiles> RecordingDesktop::clipboard_read_files()
{
    record({ { "call", "clipboard_read_files" } });
    return m_data.with([](Data& d) { return d.clipboard_files; });
}

Result<void> RecordingDesktop::notify(const std::string& title, const std::string& body)
{
    return recorded({ { "call", "notify" }, { "title", title }, { "body", body } });
}

Result<void> RecordingDesktop::open_window(const WindowSpec& s)
{
    Json call { { "call", "open_window" }, { "label", s.label }, { "url", s.url }, { "remote", s.remote },
        { "title", s.title }, { "init_script", s.init_script }, { "x", s.x }, { "y", s.y }, { "width", s.width },
        { "height", s.height } };
    if (s.account)
        call["account"] = *s.account;
    record(std::move(call));
    m_data.with([&](Data& d) {
        RecordedWindow w;
        w.rect
            = { s.x, s.y, static_cast<unsigned>(std::max(1, s.width)), static_cast<unsigned>(std::max(1, s.height)) };
        w.visible = s.visible;
        w.decorated = s.decorations;
        w.owner = s.owner;
        d.windows[s.label] = w;
    });
    return {};
}

Result<void> RecordingDesktop::close_window(const std::string& label)
{
    record({ { "call", "close_window" }, { "label", label } });
    m_data.with([&](Data& d) { d.windows.erase(label); });
    tell(label, WindowChange::Destroyed);
    return {};
}

bool RecordingDesktop::window_exists(const std::string& label) { return recorded_window(label).has_value(); }

Result<void> RecordingDesktop::show_window(const std::string& label, bool visible)
{
    record({ { "call", "show_window" }, { "label", label }, { "visible", visible } });
    // Calls on windows it never opened are recorded all the same.
    (void)change(label, [&](RecordedWindow& w) { w.visible = visible; });
    return {};
}

Result<void> RecordingDesktop::set_window_bounds(const std::string& label, int x, int y, int w, int h)
{
    record({ { "call", "set_window_bounds" }, { "label", label }, { "x", x }, { "y", y }, { "width", w },
        { "height", h } });
    if (change(label, [&](RecordedWindow& win) {
            win.rect = { x, y, static_cast<unsigned>(std::max(1, w)), static_cast<unsigned>(std::max(1, h)) };
        }))
        tell(label, WindowChange::Moved);
    return {};
}

Result<void> RecordingDesktop::set_fullscreen(const std::string& label, bool on)
{
    record({ { "call", "set_fullscreen" }, { "label", label }, { "on", on } });
    (void)change(label, [&](RecordedWindow& w) { w.fullscreen = on; });
    return {};
}

Result<void> RecordingDesktop::focus_window(const std::string& label)
{
    return recorded({ { "call", "focus_window" }, { "label", label } });
}

void RecordingDesktop::request_exit(int code) { record({ { "call", "request_exit" }, { "code", code } }); }

bool RecordingDesktop::change(const std::string& label, const std::function<void(RecordedWindow&)>& fn)
{
    return m_data.with([&](Data& d) {
        auto it = d.windows.find(label);
        if (it == d.windows.end()) {
            if (label != "main")
                return false;
            it = d.windows.emplace(label, RecordedWindow {}).first;
        }
        fn(it->second);
        return true;
    });
}

std::optional<RecordingDesktop::RecordedWindow> RecordingDesktop::recorded_window(const std::string& label) const
{
    return m_data.with([&](Data& d) -> std::optional<RecordedWindow> {
        auto it = d.windows.find(label);
        if (it != d.windows.end())
            return it->second;
        if (label == "main")
            return RecordedWindow {};
        return std::nullopt;
    });
}

void RecordingDesktop::tell(const std::string& label, WindowChange what)
{
    // Watchers call back into this object: they run outside its lock.
    std::vector<WindowWatcher> watchers;
    m_data.with([&](Data& d) {
        auto [from, to] = d.watchers.equal_range(label);
        for (auto it = from; it != to; ++it)
            watchers.push_back(it->second);
        if (what == WindowChange::Destroyed)
            d.watchers.erase(label);
    });
    for (auto& w : watchers)
        w(what);
}

std::vector<std::string> RecordingDesktop::window_labels()
{
    return m_data.with([&](Data& d) {
        std::vector<std::string> out;
        if (!d.windows.count("main"))
            out.push_back("main");
        for (const auto& [label, w] : d.windows)
            out.push_back(label);
        return out;
    });
}

Result<bool> RecordingDesktop::window_visible(const std::string& label)
{
    auto w = recorded_window(label);
    if (!w)
        return no_windows(label);
    return w->visible;
}

Result<WindowRect> RecordingDesktop::outer_rect(const std::string& label)
{
    auto w = recorded_window(label);
    if (!w)
        return no_windows(label);
    return w->rect;
}

Result<WindowRect> RecordingDesktop::inner_rect(const std::string& label) { return outer_rect(label); }

Result<double> RecordingDesktop::window_scale(const std::string& label)
{
    if (!recorded_window(label))
        return no_windows(label);
    return 1.0;
}

Result<bool> RecordingDesktop::window_decorated(const std::string& label)
{
    auto w = recorded_window(label);
    if (!w)
        return no_windows(label);
    return w->decorated;
}

Result<void> RecordingDesktop::set_decorated(const std::string& label, bool on)
{
    record({ { "call", "set_decorated" }, { "label", label }, { "on", on } });
    if (!change(label, [&](RecordedWindow& w) { w.decorated = on; }))
        return no_windows(label);
    return {};
}

Result<void> RecordingDesktop::set_window_position(const std::string& label, int x, int y)
{
    record({ { "call", "set_window_position" }, { "label", label }, { "x", x }, { "y", y } });
    if (!change(label, [&](RecordedWindow& w) { w.rect.x = x, w.rect.y = y; }))
        return no_windows(label);
    tell(label, WindowChange::Moved);
    return {};
}

Result<void> RecordingDesktop::set_window_size(const std::string& label, unsigned width, unsigned height)
{
    record({ { "call", "set_window_size" }, { "label", label }, { "width", width }, { "height", height } });
    if (!change(label,
            [&](RecordedWindow& w) { w.rect.width = std::max(1u, width), w.rect.height = std::max(1u, height); }))
        return no_windows(label);
    tell(label, WindowChange::Moved);
    return {};
}

Result<void> RecordingDesktop::unmaximize(const std::string& label)
{
    record({ { "call", "unmaximize" }, { "label", label } });
    if (!recorded_window(label))
        return no_windows(label);
    return {};
}

Result<void> RecordingDesktop::destroy_window(const std::string& label)
{
    record({ { "call", "destroy_window" }, { "label", label } });
    bool had = m_data.with([&](Data& d) { return d.windows.erase(label) != 0; });
    if (!had)
        return no_windows(label);
    tell(label, WindowChange::Destroyed);
    return {};
}

Result<void> RecordingDesktop::set_click_through(const std::string& label, bool on)
{
    record({ { "call", "set_click_through" }, { "label", label }, { "on", on } });
    if (!change(label, [&](RecordedWindow& w) { w.click_through = on; }))
        return no_windows(label);
    return {};
}

Result<void> RecordingDesktop::raise_window(const std::string& label)
{
    record({ { "call", "raise_window" }, { "label", label } });
    if (!recorded_window(label))
        return no_windows(label);
    return {};
}

Result<std::vector<NativeMonitor>> RecordingDesktop::monitors(const std::string& label)
{
    if (!recorded_window(label))
        return no_windows(label);
    return std::vector<NativeMonitor> { recorded_monitor() };
}

Result<std::optional<std::string>> RecordingDesktop::primary_monitor(const std::string& label)
{
    if (!recorded_window(label))
        return no_windows(label);
    return std::optional<std::string>(recorded_monitor().name);
}

Result<void> RecordingDesktop::watch_window(const std::string& label, WindowWatcher watcher)
{
    if (!recorded_window(label))
        return no_windows(label);
    m_data.with([&](Data& d) { d.watchers.emplace(label, std::move(watcher)); });
    return {};
}

} // namespace qv
