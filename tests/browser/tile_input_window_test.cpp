// Two browser tiles over the real main window under a private X server, worked the way the
// platform's canvas works them while the person has the keyboard in the other tile: typed keys and
// keys the page leaves alone reach only their own tile, a click leaves the person's focus where
// it was, a tile partly left of the window is cut off there, and muting gives up when the window
// thread does not answer.
#include "browser/devtools.hpp"
#include "browser/page_actions.hpp"
#include "desktop/framework.hpp"
#include "desktop/main_thread.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::desktop;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Every key the page hears, whether or not a field takes it; a field to type into and a button.
const char* kKeysPage = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; background: #fff; } input { position: absolute; left: 40px; top: 120px; width: 200px; }
</style></head><body><input id="f"><script>
window.keys = [];
document.addEventListener('keydown', (e) => keys.push(e.key), true);
</script></body></html>)HTML";

// Where a tile's view lies in its window (logical pixels) and how wide it is laid out.
struct Laid {
    int x = 0, y = 0, width = 0;
    bool operator==(const Laid&) const = default;
};

std::string text(const Laid& l)
{
    return std::to_string(l.x) + "," + std::to_string(l.y) + " " + std::to_string(l.width) + " wide";
}

// Finds the tile view showing `url` among the window's widgets.
WebKitWebView* view_showing(GtkWidget* widget, const std::string& url)
{
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
        return uri && url == uri ? WEBKIT_WEB_VIEW(widget) : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next)
        found = view_showing(GTK_WIDGET(c->data), url);
    g_list_free(children);
    return found;
}

Laid laid_out(GtkWindow* main, const std::string& url)
{
    return run_on_main_sync([&] {
        Laid l;
        WebKitWebView* view = view_showing(GTK_WIDGET(main), url);
        GdkWindow* own = view ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
        GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(main));
        if (!own || !top)
            return Laid { -9999, -9999, 0 };
        int vx = 0, vy = 0, tx = 0, ty = 0;
        gdk_window_get_origin(own, &vx, &vy);
        gdk_window_get_origin(top, &tx, &ty);
        l.x = vx - tx;
        l.y = vy - ty;
        l.width = gtk_widget_get_allocated_width(GTK_WIDGET(view));
        return l;
    });
}

// Whether the tile view showing `url` has the window's keyboard focus.
bool has_keyboard(GtkWindow* main, const std::string& url)
{
    return run_on_main_sync([&] {
        WebKitWebView* view = view_showing(GTK_WIDGET(main), url);
        return view && gtk_window_get_focus(main) == GTK_WIDGET(view);
    });
}

void run_child(const std::string& name)
{
    run_child_test("TileInputChild." + name, { { "QV_TILE_INPUT_CHILD", "1" } }, temp_dir() + "/child.log");
}

} // namespace

TEST(TileInputChild, TwoTiles)
{
    if (!std::getenv("QV_TILE_INPUT_CHILD"))
        GTEST_SKIP() << "runs only inside TileInput.TwoTiles";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform site;
    site.on(
        "GET", "/a", [](const fake::Request&) { return fake::Response::text(kKeysPage, 200, "text/html"); }, true);
    site.on(
        "GET", "/b", [](const fake::Request&) { return fake::Response::text(kKeysPage, 200, "text/html"); }, true);
    const std::string page_a = site.base_url() + "/a", page_b = site.base_url() + "/b";

    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::string> loaded;
    std::thread worker;
    GtkWindow* main_window = nullptr;
    AppBuilder builder;
    builder.manage_states();
    builder.setup([&](App& app) {
        worker = std::thread([&, a = &app] {
            App& app = *a;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) {
                    std::lock_guard lock(mutex);
                    failures.push_back(what);
                }
                return ok;
            };
            auto eval = [&](const std::string& tile, const std::string& expr) {
                auto r = browser::page_evaluate(app, tile, expr);
                return r ? *r : "ERROR " + r.error().message;
            };
            auto act = [&](const std::string& what, const std::string& tile, const std::string& text, double x = 0,
                           double y = 0) {
                browser::PageAction a;
                a.act = what;
                a.tile = tile;
                a.text = text;
                a.x = x;
                a.y = y;
                return browser::browser_act(app, a);
            };
            auto events = [&](const std::string& e, const OrderedJson& p) {
                if (e == "browser:nav" && p.value("loading", true) == false) {
                    std::lock_guard lock(mutex);
                    loaded.push_back(p.value("url", ""));
                }
            };
            auto has_loaded = [&](const std::string& url) {
                std::lock_guard lock(mutex);
                return std::find(loaded.begin(), loaded.end(), url) != loaded.end();
            };
            auto run = [&] {
                auto& desktop = *app.desktop;
                check(desktop.open_tile("main", "browser-a", page_a, 0, 0, 400, 300, events).has_value(), "open a");
                check(desktop.open_tile("main", "browser-b", page_b, 420, 0, 400, 300, events).has_value(), "open b");
                if (!check(eventually([&] { return has_loaded(page_a) && has_loaded(page_b); }), "pages not loaded"))
                    return;

                // The person works in tile B's field: the keyboard is there.
                (void)desktop.focus_tile("browser-b");
                (void)eval("b", "document.getElementById('f').focus()");
                check(has_keyboard(main_window, page_b), "tile b does not have the keyboard");

                // Meanwhile the platform types into tile A, whose page has no field to take it,
                // and presses Escape there: A hears every key, B none.
                auto typed = act("type", "a", "secret123");
                check(typed.value("ok", false) && typed.value("detail", "") == "typed 9 characters",
                    "typing: " + typed.dump());
                auto escaped = act("key", "a", "escape");
                check(escaped.value("ok", false), "escape: " + escaped.dump());
                check(eval("a", "keys.join('')") == "\"secret123Escape\"", "tile a heard " + eval("a", "keys"));
                check(eval("b", "keys.length") == "0", "tile b heard " + eval("b", "keys"));
                check(eval("b", "document.getElementById('f').value") == "\"\"",
                    "tile b's field got " + eval("b", "document.getElementById('f').value"));

                // A click into A's field leaves the keyboard with B, and typing then fills A's field.
                auto clicked = act("click", "a", "", 60, 130);
                check(clicked.value("ok", false), "click: " + clicked.dump());
                check(has_keyboard(main_window, page_b), "the click took the keyboard from tile b");
                check(act("type", "a", "hi").value("ok", false), "typing after the click");
                check(eval("a", "document.getElementById('f').value") == "\"hi\"",
                    "tile a's field got " + eval("a", "document.getElementById('f').value"));
                check(eval("b", "document.getElementById('f').value") == "\"\"", "tile b's field changed");

                // Partly left of and above the window, the tile is cut off there, not moved.
                check(desktop.place_tile("browser-a", -100, -20, 400, 300, true).has_value(), "place a");
                Laid want { -100, -20, 400 };
                check(eventually([&] { return laid_out(main_window, page_a) == want; }),
                    "tile a laid out at " + text(laid_out(main_window, page_a)));

                // The window thread busy beyond the limit: muting says so instead of waiting on.
                std::mutex hold_mutex;
                std::condition_variable hold_cv;
                bool held = false, release = false;
                run_on_main([&] {
                    std::unique_lock lock(hold_mutex);
                    held = true;
                    hold_cv.notify_all();
                    // Let go when the test says so (or, should muting wait for ever, much later).
                    hold_cv.wait_for(lock, 60s, [&] { return release; });
                });
                {
                    std::unique_lock lock(hold_mutex);
                    hold_cv.wait(lock, [&] { return held; });
                }
                app.timings.get<browser::BrowserTiming>().mute_wait = 500ms;
                auto muted = invoke_blocking(app, "browser_mute", { { "id", "a" }, { "muted", true } });
                {
                    std::lock_guard lock(hold_mutex);
                    release = true;
                    hold_cv.notify_all();
                }
                check(!muted && muted.error().message == "the webview did not answer",
                    "muting with the window thread busy: "
                        + (muted ? dump_json(*muted) : muted.error().message));
                app.timings.get<browser::BrowserTiming>() = {};
                auto unmuted = invoke_blocking(app, "browser_mute", { { "id", "a" }, { "muted", false } });
                check(unmuted && *unmuted == false, "unmuting afterwards");
            };
            run();
            app.desktop->request_exit(0);
        });
    });
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    auto app = builder.build(std::move(*ctx), RunOptions {});
    ASSERT_TRUE(app) << app.error().message;
    for (auto& [label, win] : (*app)->toplevels())
        if (label == "main")
            main_window = win;
    ASSERT_NE(main_window, nullptr);
    int code = (*app)->run([](App&, const RunEvent&) {});
    worker.join();
    EXPECT_EQ(code, 0);
    std::lock_guard lock(mutex);
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    (void)app->release();
}

TEST(TileInput, TwoTiles) { run_child("TwoTiles"); }
