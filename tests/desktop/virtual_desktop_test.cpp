#include "desktop_support.hpp"
#include "screens/virtual_desktop.hpp"
#include "shell/app.hpp"
#include "shell/recording_desktop.hpp"

#include "core/fs.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace qv;
using namespace qv::os;
using namespace qv::test;
using namespace std::chrono_literals;

TEST(VirtualDesktop, FileTextAndReading)
{
    EXPECT_EQ(desktop_state_text("2"), "{\n  \"desktop_id\": \"2\"\n}");
    struct Case {
        const char* text;
        std::optional<unsigned> id;
    } cases[] = {
        { R"({"desktop_id":"2"})", 2u },
        { "{\n  \"desktop_id\": \"0\"\n}", 0u },
        { R"({"desktop_id":"3","other":true})", 3u },
        { R"({"desktop_id":null})", std::nullopt },
        { R"({})", std::nullopt },
        { R"({"desktop_id":2})", std::nullopt },
        { R"({"desktop_id":"-1"})", std::nullopt },
        { R"({"desktop_id":"1 "})", std::nullopt },
        { R"({"desktop_id":"1234567890"})", std::nullopt },
        { R"({"desktop_id":"1"} x)", std::nullopt },
        { R"([1])", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_desktop_state(c.text), c.id) << c.text;
}

namespace {

// The main window of a fake window layer is an X window the test made itself.
class OneWindow : public RecordingDesktop {
public:
    std::atomic<unsigned long> xid { 0 };
    std::optional<unsigned long> native_window_id(const std::string& label) override
    {
        if (label != "main" || xid == 0)
            return std::nullopt;
        return xid.load();
    }
};

std::optional<unsigned> file_desktop()
{
    auto p = virtual_desktop_file();
    if (!p)
        return std::nullopt;
    auto text = read_file(*p);
    return text ? parse_desktop_state(*text) : std::nullopt;
}

// Waits for a condition; the limit is generous for loaded machines, a passing run waits far less.
// A window manager's desktops move slowly under load: these waits allow twice the usual time.
constexpr auto kSlow = 120s;

// The window manager's number of desktops (_NET_NUMBER_OF_DESKTOPS on the root window), 0
// while it has set none.
unsigned desktop_count(const std::string& display)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    unsigned n = 0;
    if (!xcb_connection_has_error(c)) {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char name[] = "_NET_NUMBER_OF_DESKTOPS";
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (a && a->atom != XCB_ATOM_NONE) {
            auto* r
                = xcb_get_property_reply(c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
                n = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            std::free(r);
        }
        std::free(a);
    }
    xcb_disconnect(c);
    return n;
}

// Starts openbox on the display and waits until it offers virtual desktops. On a loaded
// machine it sometimes cannot open a fresh display and ends at once; it is started again.
std::optional<Child> start_window_manager(const std::string& display, const std::string& log)
{
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto wm = Child::spawn({ "openbox", "--sm-disable" }, { { "DISPLAY", display } }, log);
        if (!wm)
            return std::nullopt;
        while (std::chrono::steady_clock::now() < deadline) {
            auto v = connect_virtual_desktops();
            if (v && v->supported())
                return wm;
            if (wm->wait_for(20ms))
                break; // it ended: start it again
        }
    }
    return std::nullopt;
}

// Maps a window until the window manager manages it. A map request that reaches the manager
// while it is still starting up can go unanswered, so the window is withdrawn and mapped
// again now and then.
bool map_until_managed(xcb_connection_t* c, xcb_window_t win, VirtualDesktops& v)
{
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        xcb_map_window(c, win);
        xcb_flush(c);
        if (eventually([&] { return v.window_desktop(win).has_value(); }, 5s))
            return true;
        xcb_unmap_window(c, win);
        xcb_flush(c);
    }
    return false;
}

} // namespace

TEST(VirtualDesktop, RestoresThenRecordsChangesUnderAWindowManager)
{
    auto x = own_display();
    ASSERT_TRUE(x);
    std::string wm_log = temp_dir() + "/openbox.log";
    auto wm = start_window_manager(x->display(), wm_log);
    ASSERT_TRUE(wm) << "the window manager offers no virtual desktops\n" << read_file(wm_log).value_or("");
    // Desktop 2 must exist before a window can be moved there.
    ASSERT_TRUE(eventually([&] { return desktop_count(x->display()) >= 3; }, kSlow)) << "too few virtual desktops";

    // A plain client window, mapped and managed.
    xcb_connection_t* c = xcb_connect(x->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual, 0, nullptr);
    auto v = connect_virtual_desktops();
    ASSERT_TRUE(v);
    ASSERT_TRUE(map_until_managed(c, win, *v)) << "window not managed";

    // Remembered: desktop 2. The thread moves the window there, then records it.
    auto path = virtual_desktop_file();
    ASSERT_TRUE(path);
    {
        std::ofstream(*path) << desktop_state_text("2");
    }
    auto desktop = std::make_shared<OneWindow>();
    desktop->xid = win;
    VirtualDesktopTiming fast { 12, 50ms, 200ms };
    std::jthread t([desktop, fast] { virtual_desktop_thread(desktop, fast); });

    EXPECT_TRUE(eventually([&] { return v->window_desktop(win) == 2u; }, kSlow)) << "not restored";
    // The person moves the window: the file follows.
    ASSERT_TRUE(v->move_window(win, 1));
    EXPECT_TRUE(eventually([&] { return file_desktop() == 1u; }, kSlow)) << "change not recorded";

    App app;
    app.desktop = desktop;
    EXPECT_EQ(main_window_desktop_id(app), std::optional<std::string>("1"));
    save_desktop_id(app, "3");
    EXPECT_EQ(file_desktop(), 3u);

    // The window goes away: the thread ends.
    desktop->xid = 0;
    t.join();
    xcb_disconnect(c);
}

TEST(VirtualDesktop, NothingToDoWithoutADisplay)
{
    unsetenv("DISPLAY");
    auto desktop = std::make_shared<RecordingDesktop>();
    auto start = std::chrono::steady_clock::now();
    virtual_desktop_thread(desktop, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    App app;
    app.desktop = desktop;
    EXPECT_EQ(main_window_desktop_id(app), std::nullopt);
}
