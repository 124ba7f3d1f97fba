// The native file choosers over the real main window under a private X server, worked the way a
// person works them: opened from a command's thread, a location typed into them, cancelled,
// answered, and the window behind one closed while it is open. Each answer comes exactly once,
// the toolkit complains of nothing beyond its own chooser's row look-ups, and nothing touches the
// dialog after it is gone (the sanitizer build runs this).
#include "../browser/tile_window.hpp"
#include "desktop/main_thread.hpp"
#include "desktop_support.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::desktop;
using namespace qv::test;
using namespace std::chrono_literals;

// Named rather than anonymous: test files are compiled in batches, and these names are common.
namespace choosers_test {

GtkWidget* open_chooser();

std::mutex g_log_mutex;
std::vector<std::string> g_toolkit_complaints;

// The toolkit's own file chooser asks its tree views and models for rows from callbacks of the
// folder loads it started: while the chooser is open (its location field completes from a folder
// whose list is not there yet) and, on a busy machine, after it is gone (a load that finishes
// after the chooser let go of its views). Each is a refused null check inside the toolkit, which
// no call of ours starts or can stop; the sanitizer still checks every access they make.
bool toolkit_chooser_callback(const std::string& message)
{
    return message.find("assertion 'GTK_IS_TREE_") != std::string::npos;
}

// Criticals of the toolkit, noted for the test instead of printed (they come on the main thread).
void note_complaint(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer)
{
    std::string text = message ? message : "";
    if (toolkit_chooser_callback(text))
        return;
    std::lock_guard lock(g_log_mutex);
    g_toolkit_complaints.push_back(
        std::string(domain ? domain : "") + ": " + text + (open_chooser() ? " (chooser open)" : " (no chooser open)"));
}

// The chooser dialog on screen, nullptr when there is none.
GtkWidget* open_chooser()
{
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
            found = GTK_WIDGET(t->data);
    g_list_free(tops);
    return found;
}

// The first widget under `widget` that `is` accepts, internal children (the location bar)
// included.
GtkWidget* find_widget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& is)
{
    if (is(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    struct Search {
        const std::function<bool(GtkWidget*)>* is;
        GtkWidget* found = nullptr;
    } search { &is };
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            if (!s->found)
                s->found = find_widget(child, *s->is);
        },
        &search);
    return search.found;
}

// Types `text` into the chooser's location field a character at a time, the field's completion
// working between the characters, as it does when a person types.
bool type_location(const std::string& text)
{
    bool opened = run_on_main_sync([&] {
        GtkWidget* dialog = open_chooser();
        GtkWidget* widget
            = dialog ? find_widget(dialog, [](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_WIDGET(w); }) : nullptr;
        if (!widget)
            return false;
        // What Ctrl+L does: the location field opens, empty.
        g_signal_emit_by_name(widget, "location-popup", "");
        return true;
    });
    if (!opened)
        return false;
    // The field shows once the dialog has been laid out again.
    auto field_shown = [] {
        return run_on_main_sync([] {
            GtkWidget* dialog = open_chooser();
            return dialog && find_widget(dialog, [](GtkWidget* w) {
                return GTK_IS_ENTRY(w) && gtk_widget_get_mapped(w)
                    && std::string(G_OBJECT_TYPE_NAME(w)) == "GtkFileChooserEntry";
            });
        });
    };
    if (!eventually(field_shown, 10s))
        return false;
    for (char c : text) {
        bool typed = run_on_main_sync([&] {
            GtkWidget* dialog = open_chooser();
            GtkWidget* entry = dialog ? find_widget(dialog,
                                   [](GtkWidget* w) {
                                       return GTK_IS_ENTRY(w) && gtk_widget_get_mapped(w)
                                           && std::string(G_OBJECT_TYPE_NAME(w)) == "GtkFileChooserEntry";
                                   })
                                      : nullptr;
            if (!entry)
                return false;
            gint at = gtk_editable_get_position(GTK_EDITABLE(entry));
            // Handlers of the insertion read the text to its end: a terminated string.
            const char one[2] = { c, '\0' };
            gtk_editable_insert_text(GTK_EDITABLE(entry), one, 1, &at);
            gtk_editable_set_position(GTK_EDITABLE(entry), at);
            return true;
        });
        if (!typed)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void respond(int response)
{
    run_on_main_sync([&] {
        if (GtkWidget* dialog = open_chooser())
            gtk_dialog_response(GTK_DIALOG(dialog), response);
        return 0;
    });
}

void run_choosers_child(const std::string& name)
{
    // The toolkit's folder monitors (the inotify records of the GLib worker thread) stay for the
    // life of the process once a chooser has watched a folder, and the leak check cannot see past
    // the toolkit's frames to tell them apart: it is off in this child alone. Every other check of
    // the sanitizer (a use after free, a bad access) stays on.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    run_child_test("ChoosersChild." + name, { { "QV_CHOOSERS_CHILD", "1" }, { "ASAN_OPTIONS", options } },
        temp_dir() + "/child.log");
}

} // namespace choosers_test

using namespace choosers_test;

TEST(ChoosersChild, EveryFlowAnswersOnceAndLeavesNothingBehind)
{
    if (!std::getenv("QV_CHOOSERS_CHILD"))
        GTEST_SKIP() << "runs only inside Choosers.EveryFlowAnswersOnceAndLeavesNothingBehind";
    auto x = own_display();
    ASSERT_TRUE(x);
    for (const char* domain : { "Gtk", "Gdk", "GLib-GObject", "GLib" })
        g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, note_complaint, nullptr);
    const std::string folder = temp_dir() + "/picked";
    std::filesystem::create_directories(folder + "/inner");
    std::fclose(std::fopen((folder + "/a.txt").c_str(), "w"));

    using Answer = std::optional<std::vector<std::string>>;
    struct Kind {
        const char* name;
        std::function<Answer(App&)> open;
    };
    auto one = [](std::optional<std::string> v) { return v ? Answer(std::vector<std::string> { *v }) : Answer(); };
    const std::vector<Kind> kinds {
        { "folder", [&](App& app) { return one(app.desktop->pick_folder("Choose a folder for the full backup")); } },
        { "file", [&](App& app) { return one(app.desktop->pick_file("Choose the backup archive", {})); } },
        { "files", [&](App& app) { return app.desktop->pick_files("Upload images", {}); } },
        { "save", [&](App& app) { return one(app.desktop->save_file("Save the backup", "backup.tar.gz", {})); } },
    };
    struct Flow {
        const char* name;
        std::string typed; // typed into the location field first, when not empty
        int response;
        bool answers; // whether a choice comes back
    };
    const std::vector<Flow> flows {
        { "cancelled", "", GTK_RESPONSE_CANCEL, false },
        { "a location typed, then cancelled", folder + "/in", GTK_RESPONSE_CANCEL, false },
        { "a location typed, then closed", folder + "/inner/", GTK_RESPONSE_DELETE_EVENT, false },
        { "answered", "", GTK_RESPONSE_ACCEPT, true },
    };

    run_window_app([&](App& app, GtkWindow* main, const Check& check) {
        for (int round = 0; round < 3; ++round) {
            for (const auto& kind : kinds) {
                for (const auto& flow : flows) {
                    std::string what = "round " + std::to_string(round) + ", " + kind.name + ", " + flow.name;
                    std::atomic<int> answers { 0 };
                    auto answer = std::async(std::launch::async, [&] {
                        auto a = kind.open(app);
                        ++answers;
                        return a;
                    });
                    if (!check(
                            eventually([&] { return run_on_main_sync([] { return open_chooser() != nullptr; }); }, 20s),
                            what + ": no chooser showed")) {
                        respond(GTK_RESPONSE_CANCEL);
                        (void)answer.get();
                        continue;
                    }
                    if (!flow.typed.empty())
                        check(type_location(flow.typed), what + ": could not type the location");
                    if (flow.response == GTK_RESPONSE_ACCEPT)
                        run_on_main_sync([&] {
                            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(open_chooser()), folder.c_str());
                            if (std::string(kind.name) != "folder" && std::string(kind.name) != "save")
                                gtk_file_chooser_select_filename(
                                    GTK_FILE_CHOOSER(open_chooser()), (folder + "/a.txt").c_str());
                            return 0;
                        });
                    if (flow.response == GTK_RESPONSE_ACCEPT)
                        check(eventually(
                                  [&] {
                                      return run_on_main_sync([] {
                                          char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(open_chooser()));
                                          g_free(name);
                                          return name != nullptr;
                                      });
                                  },
                                  20s),
                            what + ": nothing was selected to answer with");
                    respond(flow.response);
                    if (!check(answer.wait_for(20s) == std::future_status::ready, what + ": no answer"))
                        return;
                    auto got = answer.get();
                    check(got.has_value() == flow.answers,
                        what + ": answered " + (got ? std::to_string(got->size()) + " paths" : "nothing"));
                    check(run_on_main_sync([] { return open_chooser() == nullptr; }), what + ": the chooser stayed");
                    check(answers == 1, what + ": answered " + std::to_string(answers) + " times");
                }
            }
        }

        // The window behind an open chooser closes, a location half typed: the chooser goes with
        // it, the command waiting for it is told "closed", and the application ends.
        auto answer = std::async(std::launch::async, [&] { return app.desktop->pick_folder("Choose a folder"); });
        check(eventually([&] { return run_on_main_sync([] { return open_chooser() != nullptr; }); }, 20s),
            "the last chooser never showed");
        check(type_location(folder + "/inn"), "could not type the last location");
        run_on_main_sync([&] {
            gtk_widget_destroy(GTK_WIDGET(main));
            return 0;
        });
        check(
            answer.wait_for(20s) == std::future_status::ready, "closing the window left the chooser's caller waiting");
        if (answer.valid() && answer.wait_for(0s) == std::future_status::ready)
            check(!answer.get().has_value(), "the chooser behind a closed window answered a choice");
        // Whatever the toolkit still had going for a chooser ends now, before the process does.
        std::this_thread::sleep_for(1s);
    });

    std::lock_guard lock(g_log_mutex);
    for (const auto& c : g_toolkit_complaints)
        ADD_FAILURE() << "the toolkit complained: " << c;
}

TEST(Choosers, EveryFlowAnswersOnceAndLeavesNothingBehind)
{
    run_choosers_child("EveryFlowAnswersOnceAndLeavesNothingBehind");
}
