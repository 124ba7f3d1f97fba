// Raising a launched app's window over X11 with the EWMH conventions: the app's windows are
// found by their _NET_WM_PID and activated through a _NET_ACTIVE_WINDOW request to the window
// manager, which also restores a minimised window.
#include "os/app_process.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace qv::os {

namespace {

    struct ConnectionDeleter {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };

    xcb_atom_t atom(xcb_connection_t* c, const char* name)
    {
        auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // The 32-bit values of a window property; nullopt when it is absent.
    std::optional<std::vector<std::uint32_t>> cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
    {
        auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(c, cookie, nullptr), &std::free);
        if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE)
            return std::nullopt;
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        const int n = xcb_get_property_value_length(reply.get()) / 4;
        std::vector<std::uint32_t> out;
        for (int i = 0; i < n; ++i)
            out.push_back(data[i]);
        return out;
    }

    bool viewable(xcb_connection_t* c, xcb_window_t w)
    {
        auto cookie = xcb_get_window_attributes(c, w);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(c, cookie, nullptr), &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t root)
    {
        auto cookie = xcb_query_tree(c, root);
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> reply(
            xcb_query_tree_reply(c, cookie, nullptr), &std::free);
        if (!reply)
            return {};
        const xcb_window_t* w = xcb_query_tree_children(reply.get());
        const int n = xcb_query_tree_children_length(reply.get());
        std::vector<xcb_window_t> out;
        out.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            out.push_back(w[i]);
        return out;
    }

    constexpr std::uint32_t kNormalState = 1;
    constexpr std::uint32_t kIconicState = 3;

} // namespace

void raise_process_window(std::uint32_t pid)
{
    if (!std::getenv("DISPLAY"))
        return;
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, ConnectionDeleter> conn(xcb_connect(nullptr, &screen_number));
    xcb_connection_t* c = conn.get();
    if (!c || xcb_connection_has_error(c))
        return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return;
    xcb_window_t root = it.data->root;

    const xcb_atom_t client_list = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wm_pid = atom(c, "_NET_WM_PID");
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t wm_state = atom(c, "WM_STATE");

    // Managed windows from the window manager's list; without one, the root's children.
    auto listed = cardinals(c, root, client_list);
    const bool managed = listed.has_value();
    std::vector<xcb_window_t> windows;
    if (managed)
        windows = std::move(*listed);
    else
        windows = children(c, root);

    std::optional<xcb_window_t> found;
    bool iconic = false;
    for (xcb_window_t w : windows) {
        auto owner = cardinals(c, w, wm_pid);
        if (!owner || owner->empty() || (*owner)[0] != pid)
            continue;
        auto state = cardinals(c, w, wm_state);
        const bool normal = state && !state->empty() && (*state)[0] == kNormalState;
        iconic = state && !state->empty() && (*state)[0] == kIconicState;
        if (normal || iconic || viewable(c, w)) {
            found = w;
            break;
        }
    }
    if (!found)
        return;

    if (iconic)
        xcb_map_window(c, *found); // the ICCCM request to leave the iconic state
    if (managed && active != XCB_ATOM_NONE) {
        xcb_client_message_event_t ev {};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = *found;
        ev.type = active;
        ev.data.data32[0] = 2; // a request on the person's behalf
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&ev));
    } else {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, *found, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, *found, XCB_CURRENT_TIME);
    }
    // A round trip, not just a flush: the server has carried out the requests before this returns,
    // so a caller looking at the windows next never sees the old order.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace qv::os
