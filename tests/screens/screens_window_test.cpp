// Screen windows, full screen, the panorama and floats with the real window layer, under a
// private X server with a window manager and a test layout of two monitors on one large screen.
#include "core/fs.hpp"
#include "desktop/framework.hpp"
#include "desktop/main_thread.hpp"
#include "desktop_support.hpp"
#include "screens/monitors.hpp"
#include "screens/placement.hpp"
#include "screens/virtual_desktop.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

// Xlib defines macros (None, Bool) that clash with the test framework: it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace qv;
using namespace qv::desktop;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Two monitors side by side, 1600 x 1200 each, on a 3200 x 1200 screen.
constexpr const char* kLayout = "0,0,1600,1200;1600,0,1600,1200";

// Every app page reports its clicks with its window's label.
const char* kProbe = R"JS(
window.addEventListener("DOMContentLoaded", () => {
  window.__QV__.emit("test:loaded", { label: window.__QV__.label });
  document.addEventListener("mousedown", () => window.__QV__.emit("test:click", { label: window.__QV__.label }), true);
});
)JS";

std::string text(const WindowRect& r)
{
    std::ostringstream o;
    o << r.x << "," << r.y << " " << r.width << "x" << r.height;
    return o.str();
}

bool same(const Result<WindowRect>& r, const WindowRect& want) { return r && text(*r) == text(want); }

// openbox on the display, once it manages windows (it offers virtual desktops then).
std::optional<Child> start_window_manager(const std::string& display, const std::string& log)
{
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto wm = Child::spawn({ "openbox", "--sm-disable" }, { { "DISPLAY", display } }, log);
        if (!wm)
            return std::nullopt;
        while (std::chrono::steady_clock::now() < deadline) {
            auto v = os::connect_virtual_desktops();
            if (v && v->supported())
                return wm;
            if (wm->wait_for(20ms))
                break; // it ended: start it again
        }
    }
    return std::nullopt;
}

// One property of a window as 32-bit values.
std::vector<std::uint32_t> property(const std::string& display, unsigned long window, const char* name)
{
    std::vector<std::uint32_t> out;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(c)) {
        if (window == 0) // the root window
            window = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr);
        if (a && a->atom != XCB_ATOM_NONE) {
            auto* r = xcb_get_property_reply(c,
                xcb_get_property(c, 0, static_cast<xcb_window_t>(window), a->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr);
            if (r && r->format == 32) {
                auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
                out.assign(v, v + xcb_get_property_value_length(r) / 4);
            }
            std::free(r);
        }
        std::free(a);
    }
    xcb_disconnect(c);
    return out;
}

std::uint32_t atom(const std::string& display, const char* name)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::uint32_t out = 0;
    if (!xcb_connection_has_error(c)) {
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        if (a)
            out = a->atom;
        std::free(a);
    }
    xcb_disconnect(c);
    return out;
}

// Whether a compositor runs on the screen: it owns the compositing manager selection.
bool composited(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool out = false;
    if (!xcb_connection_has_error(c)) {
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 14, "_NET_WM_CM_S0"), nullptr);
        if (a && a->atom != XCB_ATOM_NONE) {
            if (auto* o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr)) {
                out = o->owner != XCB_WINDOW_NONE;
                std::free(o);
            }
        }
        std::free(a);
    }
    xcb_disconnect(c);
    return out;
}

unsigned depth_of(const std::string& display, unsigned long window)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    unsigned depth = 0;
    if (!xcb_connection_has_error(c)) {
        if (auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window)), nullptr)) {
            depth = g->depth;
            std::free(g);
        }
    }
    xcb_disconnect(c);
    return depth;
}

// Whether clicks at the window fall through: its own input shape and that of the frame the
// window manager put around it (the manager copies the shape over when it hears of it) are empty.
bool input_passes_through(const std::string& display, unsigned long window)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy)
        return false;
    auto empty_input = [&](Window w) {
        int n = 0, ordering = 0;
        XRectangle* r = XShapeGetRectangles(dpy, w, ShapeInput, &n, &ordering);
        if (r)
            XFree(r);
        return n == 0;
    };
    bool through = empty_input(window);
    // Up to the child of the root: the frame.
    Window w = window;
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        w = parent;
    }
    if (w != window)
        through = through && empty_input(w);
    XCloseDisplay(dpy);
    return through;
}

} // namespace

// Runs in a process of its own (started by the test below): GTK and WebKit live in it.
TEST(ScreensChild, WindowsOnATestLayout)
{
    const char* given = std::getenv("QV_SCREENS_CHILD");
    if (!given)
        GTEST_SKIP() << "runs only inside Screens.WindowsOnATestLayout";
    // The display, with its window manager, is the parent's: it outlives this process.
    const std::string display = given;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv(screens::kTestMonitorsVariable, kLayout, 1);

    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::string> loaded, clicks;
    std::thread worker;
    GtkWindow* main_window = nullptr;

    AppBuilder builder;
    builder.manage_states();
    builder.setup([&](App& app) {
        app.events.subscribe([&](const std::string& e, const Json& p) {
            std::lock_guard lock(mutex);
            if (e == "test:loaded")
                loaded.push_back(p["label"].get<std::string>());
            if (e == "test:click")
                clicks.push_back(p["label"].get<std::string>());
        });
        worker = std::thread([&, a = &app] {
            App& app = *a;
            auto& desktop = *app.desktop;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) {
                    std::lock_guard lock(mutex);
                    failures.push_back(what);
                }
                return ok;
            };
            auto call = [&](const std::string& cmd, const Json& args, const std::string& from = "main") {
                auto r = invoke_blocking(app, cmd, args, from);
                check(r.has_value(), cmd + " " + args.dump() + ": " + (r ? "" : r.error().message));
                return r ? Json::parse(dump_json(*r)) : Json();
            };
            auto has = [&](std::vector<std::string>& list, const std::string& label) {
                std::lock_guard lock(mutex);
                return std::find(list.begin(), list.end(), label) != list.end();
            };
            auto click_at = [&](int cx, int cy) {
                {
                    std::lock_guard lock(mutex);
                    clicks.clear();
                }
                auto c = Child::spawn({ "xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "1" },
                    { { "DISPLAY", display } });
                if (c)
                    (void)c->wait_for(30s);
                std::string who;
                eventually(
                    [&] {
                        std::lock_guard lock(mutex);
                        if (clicks.empty())
                            return false;
                        who = clicks.front();
                        return true;
                    },
                    30s);
                return who;
            };
            auto run = [&] {
                if (!check(eventually([&] { return has(loaded, "main"); }), "the main page never loaded"))
                    return;
                // A known place for the main window first.
                (void)desktop.set_window_position("main", 100, 100);
                (void)desktop.set_window_size("main", 1000, 700);
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 100, 100, 1000, 700 });
                }),
                    "main never reached its place: " + text(desktop.outer_rect("main").value_or(WindowRect {})));

                auto monitors = call("monitors_list", Json::object());
                check(monitors.size() == 2 && monitors[1]["x"] == 1600, "monitors: " + monitors.dump());

                // A screen window covers its monitor, frameless; opening again keeps one window.
                auto opened = call("screen_window_open", { { "index", 2 } });
                check(opened["open"] == true, "screen 2 not open: " + opened.dump());
                check(eventually([&] {
                    return same(desktop.outer_rect("screen-2"), { 1600, 0, 1600, 1200 });
                }),
                    "screen-2 at " + text(desktop.outer_rect("screen-2").value_or(WindowRect {})));
                check(desktop.window_decorated("screen-2").value_or(true) == false, "screen-2 has a frame");
                check(eventually([&] { return has(loaded, "screen-2"); }), "the screen page never loaded");
                call("screen_window_open", { { "index", 2 } });
                check(call("monitors_list", Json::object())[1]["open"] == true, "monitor 2 not open");

                // Full screen of the main window (screen 1), and back.
                call("screen_fullscreen", { { "screen", 1 }, { "on", true } });
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 0, 0, 3200, 1200 });
                }),
                    "main not full screen: " + text(desktop.outer_rect("main").value_or(WindowRect {})));
                call("screen_fullscreen", { { "screen", 1 }, { "on", false } });
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 100, 100, 1000, 700 });
                }),
                    "main not back from full screen: " + text(desktop.outer_rect("main").value_or(WindowRect {})));

                // The main window onto monitor 2, centred.
                auto moved = call("window_to_screen", { { "index", 2 } });
                check(moved["index"] == 2, "window_to_screen: " + moved.dump());
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 1900, 250, 1000, 700 });
                }),
                    "main not on screen 2: " + text(desktop.outer_rect("main").value_or(WindowRect {})));

                // The panorama over both monitors, twice, then back exactly.
                auto pano = call("panorama_set", { { "on", true } });
                check(pano["name"] == "2 screens" && pano["width"] == 3200, "panorama: " + pano.dump());
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 0, 0, 3200, 1200 });
                }),
                    "panorama at " + text(desktop.outer_rect("main").value_or(WindowRect {})));
                check(desktop.window_decorated("main").value_or(true) == false, "panorama kept the frame");
                call("panorama_set", { { "on", true } });
                call("panorama_set", { { "on", false } });
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 1900, 250, 1000, 700 });
                }),
                    "not restored: " + text(desktop.outer_rect("main").value_or(WindowRect {})));
                check(desktop.window_decorated("main").value_or(false), "frame not restored");

                // A chat float over main: bottom centre, owned by main, RGBA, no taskbar entry,
                // never focused.
                call("float_show",
                    { { "kind", "chat" }, { "width", 400 }, { "height", 120 }, { "clickThrough", false } });
                auto placed = [&] {
                    auto client = desktop.inner_rect("main");
                    if (!client)
                        return false;
                    auto want = screens::float_window_rect("chat", *client, 1.0, 400, 120);
                    return same(desktop.outer_rect("float-chat"), want)
                        && desktop.window_visible("float-chat").value_or(false);
                };
                auto where = [&] {
                    auto client = desktop.inner_rect("main").value_or(WindowRect {});
                    bool shown = desktop.window_visible("float-chat").value_or(false);
                    return text(desktop.outer_rect("float-chat").value_or(WindowRect {})) + (shown ? "" : " (hidden)")
                        + ", wanted " + text(screens::float_window_rect("chat", client, 1.0, 400, 120))
                        + " over main's " + text(client);
                };
                check(eventually(placed), "chat float misplaced: " + where());
                auto float_xid = desktop.native_window_id("float-chat").value_or(0);
                auto main_xid = desktop.native_window_id("main").value_or(0);
                check(property(display, float_xid, "WM_TRANSIENT_FOR")
                        == std::vector<std::uint32_t> { std::uint32_t(main_xid) },
                    "the float is not transient for main");
                auto state = property(display, float_xid, "_NET_WM_STATE");
                check(std::find(state.begin(), state.end(), atom(display, "_NET_WM_STATE_SKIP_TASKBAR")) != state.end(),
                    "the float has a taskbar entry");
                // A float is see-through only where a compositor blends windows; on a screen
                // without one it takes the screen's own visual and an opaque background.
                bool blended = composited(display);
                check((depth_of(display, float_xid) == 32) == blended,
                    blended ? "the float has no alpha channel" : "the float took an alpha channel without a compositor");

                // The float follows its target.
                (void)desktop.set_window_position("main", 300, 200);
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 300, 200, 1000, 700 });
                }),
                    "main did not move");
                check(eventually(placed), "the float did not follow: " + where());

                // Clicks land on the float, then, click-through, on main below it.
                check(eventually([&] { return has(loaded, "float-chat"); }), "the float page never loaded");
                auto fr = desktop.outer_rect("float-chat").value_or(WindowRect {});
                int cx = fr.x + static_cast<int>(fr.width / 2), cy = fr.y + static_cast<int>(fr.height / 2);
                std::string who = click_at(cx, cy);
                check(who == "float-chat", "a click on the float landed on " + who);
                call("float_show",
                    { { "kind", "chat" }, { "width", 400 }, { "height", 120 }, { "clickThrough", true } });
                check(eventually([&] { return input_passes_through(display, float_xid); }),
                    "the window manager never let clicks through the float");
                who = click_at(cx, cy);
                check(who == "main", "a click-through click landed on " + who);
                call("float_show",
                    { { "kind", "chat" }, { "width", 400 }, { "height", 120 }, { "clickThrough", false } });
                check(eventually([&] { return !input_passes_through(display, float_xid); }),
                    "the float never took clicks again");
                who = click_at(cx, cy);
                check(who == "float-chat", "click-through off: the click landed on " + who);
                auto active = property(display, 0, "_NET_ACTIVE_WINDOW");
                check(active.empty() || active[0] != float_xid, "the float took the focus");

                // A hud float over screen-2 ends with its target.
                call("float_show", { { "kind", "hud" }, { "width", 0 }, { "height", 30 }, { "clickThrough", true } },
                    "screen-2");
                check(eventually([&] { return desktop.window_visible("float-hud-screen-2").value_or(false); }),
                    "no hud over screen-2");
                call("float_hide", { { "kind", "hud" } }, "float-hud-screen-2");
                check(!desktop.window_visible("float-hud-screen-2").value_or(true), "hud not hidden");
                call("screen_window_close", { { "index", 2 } });
                check(eventually([&] { return !desktop.window_exists("screen-2"); }), "screen-2 not closed");
                check(eventually([&] { return !desktop.window_exists("float-hud-screen-2"); }),
                    "the hud outlived its target");

                // Opened again, screen-2 is a new window: a hud over it ends with it just the same.
                call("screen_window_open", { { "index", 2 } });
                call("float_show", { { "kind", "hud" }, { "width", 0 }, { "height", 30 }, { "clickThrough", true } },
                    "screen-2");
                check(eventually([&] { return desktop.window_visible("float-hud-screen-2").value_or(false); }),
                    "no hud over screen-2 opened again");
                call("screen_window_close", { { "index", 2 } });
                check(eventually([&] { return !desktop.window_exists("screen-2"); }), "screen-2 not closed again");
                check(eventually([&] { return !desktop.window_exists("float-hud-screen-2"); }),
                    "the hud outlived its target opened again");

                // From maximized, the window goes onto the monitor at the size it is restored to.
                WindowRect before { 300, 200, 1000, 700 };
                check(same(desktop.outer_rect("main"), before),
                    "main is at " + text(desktop.outer_rect("main").value_or(WindowRect {})));
                run_on_main_sync([&] { gtk_window_maximize(main_window); });
                check(eventually([&] { return desktop.outer_rect("main").value_or(WindowRect {}).width == 3200; }),
                    "main not maximized: " + text(desktop.outer_rect("main").value_or(WindowRect {})));
                // The window manager is held still while the command asks it to restore the
                // window: the command has to wait for it, where reading the size at once would
                // read the maximized one.
                const char* named = std::getenv("QV_SCREENS_WM");
                pid_t manager = named ? static_cast<pid_t>(std::atoi(named)) : 0;
                if (!check(manager > 0, "the window manager's process is not known"))
                    return;
                ::kill(manager, SIGSTOP);
                std::atomic<bool> answered { false };
                std::jthread mover([&] {
                    call("window_to_screen", { { "index", 2 } });
                    answered = true;
                });
                (void)eventually([&] { return answered.load(); }, 300ms);
                ::kill(manager, SIGCONT);
                mover.join();
                check(eventually([&] {
                    return same(desktop.outer_rect("main"), { 1900, 250, 1000, 700 });
                }),
                    "main from maximized onto screen 2: " + text(desktop.outer_rect("main").value_or(WindowRect {})));
            };
            run();
            desktop.request_exit(0);
        });
    });
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    RunOptions options;
    options.test_page_script = kProbe;
    auto app = builder.build(std::move(*ctx), options);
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

// The X server and its window manager belong to this process and end only after the application's
// process has ended: one going away under a running application (and its web engine, which
// still talks to the display while it shuts down) is not what is tested here.
TEST(Screens, WindowsOnATestLayout)
{
    std::string dir = temp_dir();
    auto x = Xvfb::start("3200x1200x24");
    ASSERT_TRUE(x);
    const std::string display = x->display();
    std::string wm_log = dir + "/openbox.log";
    std::optional<Child> wm;
    {
        // Only for finding out when the manager is up: the variable goes back as it was.
        const char* before = std::getenv("DISPLAY");
        std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
        setenv("DISPLAY", display.c_str(), 1);
        wm = start_window_manager(display, wm_log);
        if (saved)
            setenv("DISPLAY", saved->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    ASSERT_TRUE(wm) << read_file(wm_log).value_or("");
    run_child_test("ScreensChild.*",
        { { "QV_SCREENS_CHILD", display }, { "DISPLAY", display }, { "QV_SCREENS_WM", std::to_string(wm->pid()) } },
        dir + "/child.log",
        300s, [&] { return "\nwindow manager's output:\n" + read_file(wm_log).value_or(""); });
}
