// The window geometry part of the GTK desktop services: every call hops to the main thread and
// finds the window there by its label.
#include "desktop/gtk_desktop.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/window_geometry.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <future>

namespace qv::os::gtk {

namespace {

    // Runs fn(GtkWindow*) on the main thread; a missing window is an error.
    template <class F>
    auto with_window(desktop::WindowHost& host, const std::string& label, F&& fn) -> decltype(fn(nullptr))
    {
        return desktop::run_on_main_sync([&]() -> decltype(fn(nullptr)) {
            auto* w = static_cast<GtkWindow*>(host.toplevel(label));
            if (!w)
                return fail("there is no window called " + label);
            return fn(w);
        });
    }

    // The window manager takes a window out of full screen or out of its maximized state on its
    // own time: it tells the new state and applies the restored size in separate steps, in either
    // order, and reading the size before both have arrived gives the size being left (placing the
    // window then also races the manager's own restore). So a caller off the main thread waits
    // until the window has left the state and no longer has the size it had in it, for a few
    // seconds at most (a manager that ignores the request leaves the window as it is).
    constexpr auto kStateWait = std::chrono::seconds(5);

    struct StateWatch {
        GdkWindowState state;
        unsigned width, height; // the client size in the state being left
        std::promise<void> left;
        bool told = false;
    };

    // Called for the window's state changes and for its size changes alike.
    gboolean on_state_or_size(GtkWidget* widget, GdkEvent*, gpointer data)
    {
        auto* watch = static_cast<StateWatch*>(data);
        GdkWindow* gw = gtk_widget_get_window(widget);
        if (watch->told || !gw || (gdk_window_get_state(gw) & watch->state))
            return FALSE;
        auto now = desktop::window_inner_rect(GTK_WINDOW(widget));
        if (now && now->width == watch->width && now->height == watch->height)
            return FALSE;
        watch->told = true;
        watch->left.set_value();
        g_signal_handlers_disconnect_by_data(widget, data);
        return FALSE;
    }

    template <class Ask>
    Result<void> leave_state(desktop::WindowHost& host, const std::string& label, GdkWindowState state, Ask ask)
    {
        std::future<void> left;
        auto asked = with_window(host, label, [&](GtkWindow* w) -> Result<void> {
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
            if (gw && (gdk_window_get_state(gw) & state)) {
                auto in_state = desktop::window_inner_rect(w);
                auto* watch = new StateWatch { state, in_state ? in_state->width : 0u,
                    in_state ? in_state->height : 0u, {}, false };
                left = watch->left.get_future();
                // The first handler owns the watch; both go together once it is told.
                g_signal_connect_data(w, "window-state-event", G_CALLBACK(on_state_or_size), watch,
                    +[](gpointer data, GClosure*) { delete static_cast<StateWatch*>(data); }, GConnectFlags(0));
                g_signal_connect(w, "configure-event", G_CALLBACK(on_state_or_size), watch);
            }
            return ask(w);
        });
        if (asked && left.valid() && !desktop::on_main_thread())
            left.wait_for(kStateWait);
        return asked;
    }

} // namespace

std::vector<std::string> GtkDesktop::window_labels()
{
    return desktop::run_on_main_sync([&] { return m_host.labels(); });
}

Result<bool> GtkDesktop::window_visible(const std::string& label)
{
    return with_window(
        m_host, label, [](GtkWindow* w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; });
}

Result<WindowRect> GtkDesktop::outer_rect(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) { return desktop::window_outer_rect(w); });
}

Result<WindowRect> GtkDesktop::inner_rect(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) { return desktop::window_inner_rect(w); });
}

Result<double> GtkDesktop::window_scale(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) -> Result<double> { return desktop::window_scale_factor(w); });
}

Result<bool> GtkDesktop::window_decorated(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) -> Result<bool> { return gtk_window_get_decorated(w) != 0; });
}

Result<void> GtkDesktop::set_decorated(const std::string& label, bool on)
{
    return with_window(m_host, label, [on](GtkWindow* w) -> Result<void> {
        gtk_window_set_decorated(w, on);
        return {};
    });
}

Result<void> GtkDesktop::set_window_position(const std::string& label, int x, int y)
{
    return with_window(m_host, label, [x, y](GtkWindow* w) -> Result<void> {
        desktop::move_window(w, x, y);
        return {};
    });
}

Result<void> GtkDesktop::set_window_size(const std::string& label, unsigned width, unsigned height)
{
    return with_window(m_host, label, [width, height](GtkWindow* w) -> Result<void> {
        desktop::resize_window_outer(w, width, height);
        return {};
    });
}

Result<void> GtkDesktop::unmaximize(const std::string& label)
{
    return leave_state(m_host, label, GDK_WINDOW_STATE_MAXIMIZED, [](GtkWindow* w) -> Result<void> {
        gtk_window_unmaximize(w);
        return {};
    });
}

Result<void> GtkDesktop::set_fullscreen(const std::string& label, bool on)
{
    if (on)
        return desktop::run_on_main_sync([&] { return m_host.set_fullscreen(label, true); });
    return leave_state(m_host, label, GDK_WINDOW_STATE_FULLSCREEN,
        [&](GtkWindow*) { return m_host.set_fullscreen(label, false); });
}

Result<void> GtkDesktop::destroy_window(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) -> Result<void> {
        gtk_widget_destroy(GTK_WIDGET(w));
        return {};
    });
}

Result<void> GtkDesktop::set_click_through(const std::string& label, bool on)
{
    return with_window(m_host, label, [on](GtkWindow* w) { return desktop::set_window_click_through(w, on); });
}

Result<void> GtkDesktop::raise_window(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) { return desktop::raise_window_quietly(w); });
}

Result<std::vector<NativeMonitor>> GtkDesktop::monitors(const std::string& label)
{
    return with_window(m_host, label, [](GtkWindow* w) { return desktop::display_monitors(w); });
}

Result<std::optional<std::string>> GtkDesktop::primary_monitor(const std::string& label)
{
    return with_window(m_host, label,
        [](GtkWindow* w) -> Result<std::optional<std::string>> { return desktop::display_primary_monitor(w); });
}

Result<void> GtkDesktop::watch_window(const std::string& label, WindowWatcher watcher)
{
    return with_window(m_host, label, [&](GtkWindow* w) -> Result<void> {
        desktop::watch_window_changes(w, std::move(watcher));
        return {};
    });
}

} // namespace qv::os::gtk
