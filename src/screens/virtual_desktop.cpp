#include "screens/virtual_desktop.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace qv::os {

namespace {

    // A window on every desktop reports this number; it names no desktop to go back to.
    constexpr std::uint32_t kAllDesktops = 0xFFFFFFFFu;

    class XcbDesktops : public VirtualDesktops {
    public:
        explicit XcbDesktops(xcb_connection_t* c, xcb_window_t root)
            : m_conn(c)
            , m_root(root)
        {
            m_wm_desktop = atom("_NET_WM_DESKTOP");
            m_supported = atom("_NET_SUPPORTED");
        }
        ~XcbDesktops() override { xcb_disconnect(m_conn); }

        bool supported() override
        {
            if (!m_wm_desktop || !m_supported)
                return false;
            auto* r = xcb_get_property_reply(
                m_conn, xcb_get_property(m_conn, 0, m_root, m_supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
            if (!r)
                return false;
            bool found = false;
            if (r->format == 32) {
                auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
                int n = xcb_get_property_value_length(r) / 4;
                for (int i = 0; i < n && !found; ++i)
                    found = atoms[i] == m_wm_desktop;
            }
            std::free(r);
            return found;
        }

        std::optional<unsigned> window_desktop(unsigned long window) override
        {
            xcb_generic_error_t* err = nullptr;
            auto* r = xcb_get_property_reply(m_conn,
                xcb_get_property(m_conn, 0, static_cast<xcb_window_t>(window), m_wm_desktop, XCB_ATOM_CARDINAL, 0, 1),
                &err);
            std::free(err);
            if (!r)
                return std::nullopt;
            std::optional<unsigned> out;
            if (r->format == 32 && xcb_get_property_value_length(r) >= 4) {
                std::uint32_t v;
                std::memcpy(&v, xcb_get_property_value(r), 4);
                out = v;
            }
            std::free(r);
            return out;
        }

        bool move_window(unsigned long window, unsigned desktop) override
        {
            // The window manager moves client windows on request (EWMH): a client message to
            // the root window; source indication 2 (a pager, i.e. the person's wish).
            xcb_client_message_event_t ev;
            std::memset(&ev, 0, sizeof ev);
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = static_cast<xcb_window_t>(window);
            ev.type = m_wm_desktop;
            ev.data.data32[0] = desktop;
            ev.data.data32[1] = 2;
            auto cookie = xcb_send_event_checked(m_conn, 0, m_root,
                XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&ev));
            xcb_generic_error_t* err = xcb_request_check(m_conn, cookie);
            if (err) {
                std::free(err);
                return false;
            }
            return true;
        }

    private:
        xcb_atom_t atom(const char* name)
        {
            auto* r = xcb_intern_atom_reply(
                m_conn, xcb_intern_atom(m_conn, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
            if (!r)
                return XCB_ATOM_NONE;
            xcb_atom_t a = r->atom;
            std::free(r);
            return a;
        }

        xcb_connection_t* m_conn;
        xcb_window_t m_root;
        xcb_atom_t m_wm_desktop = XCB_ATOM_NONE;
        xcb_atom_t m_supported = XCB_ATOM_NONE;
    };

    std::optional<std::string> desktop_text(std::optional<unsigned> d)
    {
        if (!d || *d == kAllDesktops)
            return std::nullopt;
        return std::to_string(*d);
    }

    std::optional<std::string> desktop_id_of(
        VirtualDesktops& x, const std::shared_ptr<DesktopServices>& desktop)
    {
        auto win = desktop->native_window_id("main");
        if (!win)
            return std::nullopt;
        return desktop_text(x.window_desktop(*win));
    }

    void write_state(const std::string& id)
    {
        auto path = virtual_desktop_file();
        if (!path)
            return;
        // Written in place: one write replaces the whole file.
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << desktop_state_text(id);
    }

    std::optional<unsigned> read_state()
    {
        auto path = virtual_desktop_file();
        if (!path)
            return std::nullopt;
        auto text = read_file(*path);
        if (!text)
            return std::nullopt;
        return parse_desktop_state(*text);
    }

} // namespace

std::optional<fs::path> virtual_desktop_file()
{
    auto dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / kVirtualDesktopFile;
}

std::string desktop_state_text(const std::string& id)
{
    return "{\n  \"desktop_id\": " + dump_json(Json(id)) + "\n}";
}

std::optional<unsigned> parse_desktop_state(std::string_view text)
{
    auto j = parse_json_strict(text);
    if (!j || !j->is_object())
        return std::nullopt;
    auto it = j->find("desktop_id");
    if (it == j->end() || !it->is_string())
        return std::nullopt;
    auto s = it->get<std::string>();
    if (s.empty() || s.size() > 9)
        return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

std::unique_ptr<VirtualDesktops> connect_virtual_desktops()
{
    int screen_no = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_no && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<XcbDesktops>(c, it.data->root);
}

std::optional<std::string> main_window_desktop_id(App& app)
{
    auto x = connect_virtual_desktops();
    if (!x || !x->supported() || !app.desktop)
        return std::nullopt;
    return desktop_id_of(*x, app.desktop);
}

void save_desktop_id(App&, const std::string& id) { write_state(id); }

void virtual_desktop_thread(
    std::shared_ptr<DesktopServices> desktop, VirtualDesktopTiming timing, const StopSignal* stop)
{
    // Waits between looks; true when the application is closing.
    auto pause = [stop](std::chrono::milliseconds wait) {
        if (stop)
            return stop->wait_for(wait);
        std::this_thread::sleep_for(wait);
        return false;
    };
    if (!desktop)
        return;
    {
        auto probe = connect_virtual_desktops();
        if (!probe || !probe->supported())
            return; // no virtual desktops here: nothing to remember
    }
    if (auto wanted = read_state()) {
        for (int attempt = 0; attempt < timing.restore_attempts; ++attempt) {
            if (attempt > 0 && pause(timing.restore_gap))
                return;
            auto win = desktop->native_window_id("main");
            if (!win)
                continue;
            auto x = connect_virtual_desktops();
            if (!x)
                continue;
            if (x->window_desktop(*win) == *wanted)
                break;
            if (x->move_window(*win, *wanted))
                break;
        }
    }
    std::optional<std::string> last;
    for (;;) {
        if (pause(timing.watch_period))
            return;
        if (!desktop->native_window_id("main"))
            return;
        auto x = connect_virtual_desktops();
        if (!x)
            continue;
        auto now = desktop_id_of(*x, desktop);
        if (!now)
            continue;
        if (!last || *last != *now) {
            write_state(*now);
            last = now;
        }
    }
}

void start_virtual_desktop_thread(App& app, VirtualDesktopTiming timing)
{
    // A task of the application: the exit ends its waits. It keeps its own handle on the window
    // layer rather than the App.
    app.tasks.spawn(
        [desktop = app.desktop, timing](const StopSignal& stop) { virtual_desktop_thread(desktop, timing, &stop); });
}

} // namespace qv::os
