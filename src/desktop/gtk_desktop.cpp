#include "desktop/gtk_desktop.hpp"

#include "core/pool.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/tile_devtools.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>

namespace qv::os::gtk {

using desktop::run_on_main;
using desktop::run_on_main_sync;

std::string case_insensitive_glob(std::string_view glob)
{
    std::string out;
    bool in_class = false;
    for (char c : glob) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == '[')
            in_class = true;
        else if (c == ']')
            in_class = false;
        if (!letter || in_class) {
            out += c;
            continue;
        }
        char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
        out += '[';
        out += lower;
        out += upper;
        out += ']';
    }
    return out;
}

namespace {

    std::string take_error(GError* err)
    {
        std::string text = err && err->message ? err->message : "unknown error";
        if (err)
            g_error_free(err);
        return text;
    }

    std::optional<std::string> file_uri(const std::string& path)
    {
        GError* err = nullptr;
        char* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
        if (!uri) {
            if (err)
                g_error_free(err);
            return std::nullopt;
        }
        std::string out = uri;
        g_free(uri);
        return out;
    }

    std::optional<std::string> uri_to_path(std::string_view uri)
    {
        std::string u(uri);
        char* p = g_filename_from_uri(u.c_str(), nullptr, nullptr);
        if (!p)
            return std::nullopt;
        std::string out = p;
        g_free(p);
        return out;
    }

    void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters)
    {
        for (const auto& f : filters) {
            GtkFileFilter* ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, f.name.c_str());
            for (const auto& pat : f.patterns)
                gtk_file_filter_add_pattern(ff, case_insensitive_glob(pat).c_str());
            gtk_file_chooser_add_filter(chooser, ff);
        }
    }

    // One chooser shown: its answer, given once, by the dialog's response or by its end
    // (the window behind it closed), whichever comes first.
    struct ChooserRun {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<std::vector<std::string>> out;
        GMainLoop* loop = nullptr; // a wait on the main thread itself

        void finish(std::optional<std::vector<std::string>> answer)
        {
            {
                std::lock_guard lock(mutex);
                if (done)
                    return;
                done = true;
                out = std::move(answer);
            }
            cv.notify_all();
            if (loop)
                g_main_loop_quit(loop);
        }
    };

    void on_chooser_response(GtkDialog* dialog, gint response, gpointer data)
    {
        auto* run = static_cast<ChooserRun*>(data);
        std::optional<std::vector<std::string>> out;
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> paths;
            GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* l = list; l; l = l->next) {
                paths.emplace_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(list);
            out = std::move(paths);
        }
        run->finish(std::move(out));
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    // Shows a file chooser over the main window and waits for the person. The dialog lives on
    // the main loop like any window rather than in a loop of its own: nested in a hop to the main
    // thread, such a loop held every other hop back while it was open and kept running after the
    // window behind it was gone. The dialog belongs to the main window and ends with it; with no
    // main window there is nothing to show it over, and the answer is "closed".
    std::optional<std::vector<std::string>> run_chooser(desktop::WindowHost& host, GtkFileChooserAction action,
        const std::string& title, const std::vector<FileFilter>& filters, bool multiple, const std::string& suggested)
    {
        auto run = std::make_shared<ChooserRun>();
        auto show = [&host, run, action, title, filters, multiple, suggested] {
            auto* parent = static_cast<GtkWindow*>(host.toplevel("main"));
            if (!parent) {
                run->finish(std::nullopt);
                return;
            }
            const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
            GtkWidget* d = gtk_file_chooser_dialog_new(
                title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
            gtk_window_set_modal(GTK_WINDOW(d), TRUE);
            gtk_window_set_destroy_with_parent(GTK_WINDOW(d), TRUE);
            auto* chooser = GTK_FILE_CHOOSER(d);
            gtk_file_chooser_set_select_multiple(chooser, multiple);
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                if (!suggested.empty())
                    gtk_file_chooser_set_current_name(chooser, suggested.c_str());
            }
            add_filters(chooser, filters);
            // The run is held by the dialog until it is gone; its end answers "closed" when no
            // response came first.
            auto* held = new std::shared_ptr<ChooserRun>(run);
            g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), run.get());
            g_signal_connect_data(
                d, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                    (*static_cast<std::shared_ptr<ChooserRun>*>(data))->finish(std::nullopt);
                }),
                held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ChooserRun>*>(data); },
                GConnectFlags(0));
            gtk_widget_show(d);
        };
        if (desktop::on_main_thread()) {
            show();
            std::unique_lock lock(run->mutex);
            if (!run->done) {
                // A synchronous command body waits where it stands, as a modal dialog does.
                run->loop = g_main_loop_new(nullptr, FALSE);
                lock.unlock();
                g_main_loop_run(run->loop);
                lock.lock();
                g_main_loop_unref(run->loop);
                run->loop = nullptr;
            }
            return run->out;
        }
        desktop::run_on_main(show);
        std::unique_lock lock(run->mutex);
        run->cv.wait(lock, [&] { return run->done; });
        return run->out;
    }

    std::optional<std::string> first(std::optional<std::vector<std::string>> v)
    {
        if (!v || v->empty())
            return std::nullopt;
        return v->front();
    }

    struct OfferedFiles {
        std::string gnome;
        std::string uris;
        std::string text;
    };

    void clipboard_get(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data)
    {
        auto* f = static_cast<OfferedFiles*>(data);
        const std::string& s = info == 0 ? f->gnome : info == 1 ? f->uris : f->text;
        if (info == 2) {
            gtk_selection_data_set_text(sel, s.c_str(), static_cast<gint>(s.size()));
            return;
        }
        gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(s.data()),
            static_cast<gint>(s.size()));
    }

    void clipboard_clear(GtkClipboard*, gpointer data) { delete static_cast<OfferedFiles*>(data); }

} // namespace

std::string gnome_copied_files_text(const std::vector<std::string>& paths, bool cut)
{
    std::string out = cut ? "cut" : "copy";
    for (const auto& p : paths)
        if (auto u = file_uri(p))
            out += "\n" + *u;
    return out;
}

std::string uri_list_text(const std::vector<std::string>& paths)
{
    std::string out;
    for (const auto& p : paths)
        if (auto u = file_uri(p))
            out += *u + "\r\n";
    return out;
}

std::vector<std::string> parse_uri_list(std::string_view text)
{
    std::vector<std::string> out;
    std::istringstream in { std::string(text) };
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == '\0'))
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        if (auto p = uri_to_path(line))
            out.push_back(*p);
    }
    return out;
}

ClipboardFiles parse_gnome_copied_files(std::string_view text)
{
    auto nl = text.find('\n');
    std::string_view head = text.substr(0, nl);
    while (!head.empty() && (head.back() == '\r' || head.back() == '\0'))
        head.remove_suffix(1);
    if (head != "copy" && head != "cut")
        return std::nullopt;
    if (nl == std::string_view::npos)
        return std::nullopt;
    auto files = parse_uri_list(text.substr(nl + 1));
    if (files.empty())
        return std::nullopt;
    return std::make_pair(std::move(files), head == "cut");
}

GtkDesktop::GtkDesktop(desktop::WindowHost& host)
    : m_host(host)
{
}

std::optional<std::string> GtkDesktop::pick_folder(const std::string& title)
{
    return first(run_chooser(m_host, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {}, false, {}));
}

std::optional<std::string> GtkDesktop::pick_file(const std::string& title, const std::vector<FileFilter>& filters)
{
    return first(run_chooser(m_host, GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, false, {}));
}

std::optional<std::vector<std::string>> GtkDesktop::pick_files(
    const std::string& title, const std::vector<FileFilter>& filters)
{
    return run_chooser(m_host, GTK_FILE_CHOOSER_ACTION_OPEN, title, filters, true, {});
}

std::optional<std::string> GtkDesktop::save_file(
    const std::string& title, const std::string& suggested_name, const std::vector<FileFilter>& filters)
{
    return first(run_chooser(m_host, GTK_FILE_CHOOSER_ACTION_SAVE, title, filters, false, suggested_name));
}

Result<void> GtkDesktop::open_url(const std::string& url)
{
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err))
        return fail("could not open " + url + ": " + take_error(err));
    return {};
}

Result<void> GtkDesktop::open_path(const std::string& path)
{
    auto uri = file_uri(path);
    if (!uri)
        return fail("not a usable path: " + path);
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &err))
        return fail("could not open " + path + ": " + take_error(err));
    return {};
}

Result<void> GtkDesktop::reveal_path(const std::string& path)
{
    auto uri = file_uri(path);
    if (!uri)
        return fail("not a usable path: " + path);
    // The file manager's own "show this item" call selects the file; without one, the folder
    // that holds it is opened instead.
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&b, "s", uri->c_str());
        GVariant* res = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
            g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, nullptr);
        g_object_unref(bus);
        if (res) {
            g_variant_unref(res);
            return {};
        }
    } else if (err) {
        g_error_free(err);
    }
    auto parent = std::filesystem::path(path).parent_path();
    return open_path(parent.empty() ? path : parent.string());
}

namespace {
    void on_open_with_response(GtkDialog* dialog, gint response, gpointer data)
    {
        auto* file = G_FILE(data);
        if (response == GTK_RESPONSE_OK) {
            if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))) {
                GList files { file, nullptr, nullptr };
                g_app_info_launch(app, &files, nullptr, nullptr);
                g_object_unref(app);
            }
        }
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
}

Result<void> GtkDesktop::open_with_chooser(const std::string& path)
{
    return run_on_main_sync([&]() -> Result<void> {
        GFile* file = g_file_new_for_path(path.c_str());
        GtkWidget* dialog = gtk_app_chooser_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, file);
        if (!dialog) {
            g_object_unref(file);
            return fail("the application chooser could not be created");
        }
        // The dialog keeps the file until it is answered; the chooser stays open on its own
        // while the command returns, like the system's "Open with" window.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(on_open_with_response), file,
            [](gpointer f, GClosure*) { g_object_unref(f); }, GConnectFlags(0));
        gtk_widget_show(dialog);
        return {};
    });
}

Result<std::string> GtkDesktop::clipboard_read_text()
{
    return run_on_main_sync([]() -> Result<std::string> {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        char* text = gtk_clipboard_wait_for_text(cb);
        if (!text)
            return std::string();
        std::string out = text;
        g_free(text);
        return out;
    });
}

Result<void> GtkDesktop::clipboard_write_text(const std::string& text)
{
    return run_on_main_sync([&]() -> Result<void> {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
        gtk_clipboard_store(cb);
        return {};
    });
}

Result<void> GtkDesktop::clipboard_write_files(const std::vector<std::string>& paths, bool cut)
{
    auto* data = new OfferedFiles { gnome_copied_files_text(paths, cut), uri_list_text(paths), {} };
    for (std::size_t i = 0; i < paths.size(); ++i)
        data->text += (i ? "\n" : "") + paths[i];
    return run_on_main_sync([&]() -> Result<void> {
        static const GtkTargetEntry kTargets[] = {
            { const_cast<char*>("x-special/gnome-copied-files"), 0, 0 },
            { const_cast<char*>("text/uri-list"), 0, 1 },
            { const_cast<char*>("UTF8_STRING"), 0, 2 },
            { const_cast<char*>("text/plain;charset=utf-8"), 0, 2 },
        };
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!gtk_clipboard_set_with_data(cb, kTargets, G_N_ELEMENTS(kTargets), clipboard_get, clipboard_clear, data)) {
            delete data;
            return fail("the clipboard could not be set");
        }
        return {};
    });
}

Result<ClipboardFiles> GtkDesktop::clipboard_read_files()
{
    return run_on_main_sync([]() -> Result<ClipboardFiles> {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        auto read = [&](const char* target) -> std::optional<std::string> {
            GtkSelectionData* sel = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern(target, FALSE));
            if (!sel)
                return std::nullopt;
            gint len = 0;
            const guchar* d = gtk_selection_data_get_data_with_length(sel, &len);
            std::optional<std::string> out;
            if (d && len > 0)
                out = std::string(reinterpret_cast<const char*>(d), static_cast<std::size_t>(len));
            gtk_selection_data_free(sel);
            return out;
        };
        if (auto g = read("x-special/gnome-copied-files"))
            if (auto files = parse_gnome_copied_files(*g))
                return files;
        if (auto u = read("text/uri-list")) {
            auto files = parse_uri_list(*u);
            if (!files.empty())
                return std::make_optional(std::make_pair(std::move(files), false));
        }
        return ClipboardFiles();
    });
}

Result<void> GtkDesktop::notify(const std::string& title, const std::string& body)
{
    // Showing is a round trip to the notification service, which may be slow or missing: it
    // goes to the blocking pool, and the caller (often the window thread) answers at once. A
    // notification that cannot be shown is dropped.
    blocking_pool().post([title, body] {
        static std::once_flag once;
        std::call_once(once, [] { notify_init("Quorvane"); });
        NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
        notify_notification_set_app_name(n, "Quorvane");
        GError* err = nullptr;
        if (!notify_notification_show(n, &err))
            g_clear_error(&err);
        g_object_unref(n);
    });
    return {};
}

Result<void> GtkDesktop::open_window(const WindowSpec& spec)
{
    return run_on_main_sync([&] { return m_host.open_window(spec); });
}

Result<void> GtkDesktop::close_window(const std::string& label)
{
    return run_on_main_sync([&] { return m_host.close_window(label); });
}

bool GtkDesktop::window_exists(const std::string& label)
{
    return run_on_main_sync([&] { return m_host.window_exists(label); });
}

Result<void> GtkDesktop::show_window(const std::string& label, bool visible)
{
    return run_on_main_sync([&] { return m_host.show_window(label, visible); });
}

Result<void> GtkDesktop::set_window_bounds(const std::string& label, int x, int y, int width, int height)
{
    return run_on_main_sync([&] { return m_host.set_window_bounds(label, x, y, width, height); });
}

Result<void> GtkDesktop::focus_window(const std::string& label)
{
    return run_on_main_sync([&] { return m_host.focus_window(label); });
}

void GtkDesktop::request_exit(int code)
{
    run_on_main([this, code] { m_host.request_exit(code); });
}

Result<void> GtkDesktop::save_window_state()
{
    run_on_main_sync([&] { m_host.save_window_state(); });
    return {};
}

std::optional<unsigned long> GtkDesktop::native_window_id(const std::string& label)
{
    return m_host.native_window_id(label);
}

Result<void> GtkDesktop::open_tile(const std::string& host_label, const std::string& label, const std::string& url,
    double x, double y, double width, double height, TileEvents events)
{
    return run_on_main_sync(
        [&] { return m_tiles.open(host_label, label, url, x, y, width, height, std::move(events)); });
}

bool GtkDesktop::tile_exists(const std::string& label) { return m_tiles.is_open(label); }

Result<void> GtkDesktop::navigate_tile(const std::string& label, const std::string& url)
{
    return run_on_main_sync([&] { return m_tiles.navigate(label, url); });
}

Result<void> GtkDesktop::place_tile(
    const std::string& label, double x, double y, double width, double height, bool visible)
{
    return run_on_main_sync([&] { return m_tiles.place(label, x, y, width, height, visible); });
}

Result<void> GtkDesktop::run_in_tile(const std::string& label, const std::string& script)
{
    return run_on_main_sync([&] { return m_tiles.run_script(label, script); });
}

Result<void> GtkDesktop::focus_tile(const std::string& label)
{
    return run_on_main_sync([&] { return m_tiles.focus(label); });
}

Result<void> GtkDesktop::mute_tile(const std::string& label, bool muted, std::function<void(bool)> reply)
{
    // Handed over without waiting: the caller waits with its own time limit.
    run_on_main([this, label, muted, reply = std::move(reply)] { reply(m_tiles.mute(label, muted)); });
    return {};
}

std::optional<std::string> GtkDesktop::tile_address(const std::string& label)
{
    return run_on_main_sync([&] { return m_tiles.address(label); });
}

Result<void> GtkDesktop::close_tile(const std::string& label)
{
    return run_on_main_sync([&] { return m_tiles.close(label); });
}

std::vector<std::string> GtkDesktop::tile_labels()
{
    return run_on_main_sync([&] { return m_tiles.labels(); });
}

Result<void> GtkDesktop::tile_devtools(
    const std::string& label, const std::string& method, const std::string& params, TileReply reply)
{
    // Handed over without waiting: the caller waits for the reply with its own time limit, and
    // the main thread never waits for the page.
    run_on_main([this, label, method, params, reply = std::move(reply)]() mutable {
        desktop::run_devtools_method(m_tiles.view(label), method, params, std::move(reply));
    });
    return {};
}

} // namespace qv::os::gtk
