// Raising a launched app's window on a private X server: found by _NET_WM_PID, activated
// through the window manager's _NET_ACTIVE_WINDOW (the test plays the window manager), and
// stacked on top directly where no window manager runs.
#include "desktop_support.hpp"
#include "os/app_process.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace qv;

namespace {

class WindowRaise : public ::testing::Test {
protected:
    void SetUp() override
    {
        x = qv::test::Xvfb::start();
        if (!x)
            GTEST_SKIP() << "Xvfb could not start";
        if (const char* d = std::getenv("DISPLAY"))
            saved_display = d;
        ::setenv("DISPLAY", x->display().c_str(), 1);
        c = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    void TearDown() override
    {
        if (c)
            xcb_disconnect(c);
        if (saved_display)
            ::setenv("DISPLAY", saved_display->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    xcb_atom_t atom(const char* name)
    {
        auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    void set_cardinals(xcb_window_t w, const char* name, xcb_atom_t type, std::vector<std::uint32_t> values)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(name), type, 32,
            static_cast<std::uint32_t>(values.size()), values.data());
    }
    xcb_window_t window(std::optional<std::uint32_t> pid, bool map)
    {
        xcb_window_t w = xcb_generate_id(c);
        auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 10, 10, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen->root_visual, 0, nullptr);
        if (pid)
            set_cardinals(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, { *pid });
        if (map)
            xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    }
    std::vector<xcb_window_t> stacking()
    {
        auto r = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        std::vector<xcb_window_t> out;
        if (r) {
            auto* w = xcb_query_tree_children(r);
            for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
                out.push_back(w[i]);
            std::free(r);
        }
        return out;
    }
    // Events that reach the test's connection within a short while.
    std::vector<std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>> events()
    {
        std::vector<std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>> out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            while (auto* e = xcb_poll_for_event(c))
                out.emplace_back(e, &std::free);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    }

    std::unique_ptr<qv::test::Xvfb> x;
    std::optional<std::string> saved_display;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
};

} // namespace

TEST_F(WindowRaise, WithoutAWindowManagerTheWindowGoesOnTop)
{
    xcb_window_t app = window(4242, true);
    xcb_window_t other = window(std::nullopt, true);
    ASSERT_EQ(stacking().back(), other);
    os::raise_process_window(4242);
    EXPECT_EQ(stacking().back(), app);
    os::raise_process_window(999); // no window of that process: nothing happens
    EXPECT_EQ(stacking().back(), app);
}

TEST_F(WindowRaise, AsksTheWindowManagerAndRestoresAMinimisedWindow)
{
    // The test is the window manager: it lists the managed windows and receives the requests.
    xcb_window_t hidden = window(777, false); // withdrawn: never chosen
    xcb_window_t minimised = window(777, false);
    set_cardinals(minimised, "WM_STATE", atom("WM_STATE"), { 3, 0 });
    set_cardinals(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, { hidden, minimised });
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    ASSERT_EQ(xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)), nullptr);
    xcb_flush(c);

    os::raise_process_window(777);
    bool mapped = false, activated = false;
    for (auto& e : events()) {
        const auto type = e->response_type & 0x7f;
        if (type == XCB_MAP_REQUEST)
            mapped = mapped || reinterpret_cast<xcb_map_request_event_t*>(e.get())->window == minimised;
        if (type == XCB_CLIENT_MESSAGE) {
            auto* m = reinterpret_cast<xcb_client_message_event_t*>(e.get());
            EXPECT_EQ(m->type, atom("_NET_ACTIVE_WINDOW"));
            EXPECT_EQ(m->window, minimised);
            EXPECT_EQ(m->data.data32[0], 2u);
            activated = true;
        }
    }
    EXPECT_TRUE(mapped);
    EXPECT_TRUE(activated);
}
