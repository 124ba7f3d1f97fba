#include "desktop/window_geometry.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace qv::desktop {

namespace {

    constexpr const char* kFrameWidthKey = "qv-frame-extra-width";
    constexpr const char* kFrameHeightKey = "qv-frame-extra-height";

    int scale_of(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

    Result<GdkWindow*> gdk_of(GtkWindow* w)
    {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
        if (!gw)
            return fail("the window is not realized yet");
        return gw;
    }

    // The output name XRandR gives a GDK monitor ("" when there is none).
    std::string monitor_name(GdkMonitor* m)
    {
        if (!m || !GDK_IS_X11_MONITOR(m))
            return {};
        GdkDisplay* display = gdk_monitor_get_display(m);
        Display* dpy = gdk_x11_display_get_xdisplay(display);
        RROutput output = gdk_x11_monitor_get_output(m);
        if (!dpy || !output)
            return {};
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
        if (!res)
            return {};
        std::string name;
        if (XRROutputInfo* info = XRRGetOutputInfo(dpy, res, output)) {
            name.assign(info->name, static_cast<std::size_t>(info->nameLen));
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(res);
        return name;
    }

    // The window's size in physical pixels as the X server has it now. GDK's own figures change
    // only once GTK has handled the server's notice, so right after the window manager moved and
    // resized a window they may pair a new place with the old size.
    std::pair<int, int> current_size(GtkWindow* w, GdkWindow* gw)
    {
        int s = scale_of(w);
        std::pair<int, int> size { gdk_window_get_width(gw) * s, gdk_window_get_height(gw) * s };
        if (!GDK_IS_X11_WINDOW(gw))
            return size;
        GdkDisplay* display = gdk_window_get_display(gw);
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        gdk_x11_display_error_trap_push(display);
        Status ok = XGetGeometry(
            GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gw), &root, &x, &y, &width, &height, &border, &depth);
        if (gdk_x11_display_error_trap_pop(display) == 0 && ok)
            size = { static_cast<int>(width), static_cast<int>(height) };
        return size;
    }

    struct Watch {
        DesktopServices::WindowWatcher fn;
        gulong configure = 0, scale = 0, destroy = 0;
    };

} // namespace

Result<WindowRect> window_outer_rect(GtkWindow* w)
{
    GdkWindow* gw = TRY(gdk_of(w));
    GdkRectangle frame {};
    gdk_window_get_frame_extents(gw, &frame);
    int s = scale_of(w);
    auto [inner_w, inner_h] = current_size(w, gw);
    inner_w /= s;
    inner_h /= s;
    // Remember what the frame adds while there is one, so a size can be set back exactly after
    // the frame was taken away and given back (the window manager adds it later).
    if (gtk_window_get_decorated(w) && gtk_widget_get_mapped(GTK_WIDGET(w))) {
        int ew = frame.width - inner_w, eh = frame.height - inner_h;
        if (ew > 0 || eh > 0) {
            g_object_set_data(G_OBJECT(w), kFrameWidthKey, GINT_TO_POINTER(ew + 1));
            g_object_set_data(G_OBJECT(w), kFrameHeightKey, GINT_TO_POINTER(eh + 1));
        }
    }
    return WindowRect { frame.x * s, frame.y * s, static_cast<unsigned>(std::max(0, frame.width * s)),
        static_cast<unsigned>(std::max(0, frame.height * s)) };
}

Result<WindowRect> window_inner_rect(GtkWindow* w)
{
    GdkWindow* gw = TRY(gdk_of(w));
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    int s = scale_of(w);
    auto [width, height] = current_size(w, gw);
    return WindowRect { x * s, y * s, static_cast<unsigned>(std::max(0, width)),
        static_cast<unsigned>(std::max(0, height)) };
}

double window_scale_factor(GtkWindow* w) { return static_cast<double>(scale_of(w)); }

void move_window(GtkWindow* w, int x, int y)
{
    int s = scale_of(w);
    gtk_window_move(w, x / s, y / s);
}

void resize_window_outer(GtkWindow* w, unsigned width, unsigned height)
{
    int s = scale_of(w);
    int extra_w = 0, extra_h = 0;
    if (gtk_window_get_decorated(w)) {
        if (auto r = window_outer_rect(w)) {
            (void)r;
            extra_w = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kFrameWidthKey));
            extra_h = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kFrameHeightKey));
            extra_w = std::max(0, extra_w - 1);
            extra_h = std::max(0, extra_h - 1);
        }
    }
    int lw = static_cast<int>(std::min<unsigned>(width, 1u << 24)) / s - extra_w;
    int lh = static_cast<int>(std::min<unsigned>(height, 1u << 24)) / s - extra_h;
    lw = std::max(1, lw);
    lh = std::max(1, lh);
    // A window the person may not resize has the size its contents ask for.
    if (!gtk_window_get_resizable(w))
        gtk_widget_set_size_request(GTK_WIDGET(w), lw, lh);
    gtk_window_resize(w, lw, lh);
    // GTK asks the window manager only for a size that differs from the one it has laid the
    // window out at. Until GTK has handled the manager's last change (a full screen left, a frame
    // taken off) that layout is stale, and a request for the stale size is dropped for good: the
    // size is then asked of the window system directly.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (gw && gtk_widget_get_mapped(GTK_WIDGET(w))) {
        GtkAllocation laid {};
        gtk_widget_get_allocation(GTK_WIDGET(w), &laid);
        auto [now_w, now_h] = current_size(w, gw);
        if (laid.width != now_w / s || laid.height != now_h / s)
            gdk_window_resize(gw, lw, lh);
    }
}

Result<void> set_window_click_through(GtkWindow* w, bool on)
{
    if (!gtk_widget_get_realized(GTK_WIDGET(w)))
        return fail("the window is not realized yet");
    if (on) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w), nullptr);
    }
    return {};
}

Result<void> raise_window_quietly(GtkWindow* w)
{
    GdkWindow* gw = TRY(gdk_of(w));
    gdk_window_raise(gw);
    return {};
}

Result<std::vector<NativeMonitor>> display_monitors(GtkWindow* w)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    if (!display)
        return fail("the window has no display");
    std::vector<NativeMonitor> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m)
            continue;
        GdkRectangle g {};
        gdk_monitor_get_geometry(m, &g);
        int s = std::max(1, gdk_monitor_get_scale_factor(m));
        NativeMonitor nm;
        nm.name = monitor_name(m);
        nm.x = g.x * s;
        nm.y = g.y * s;
        nm.width = static_cast<unsigned>(std::max(0, g.width * s));
        nm.height = static_cast<unsigned>(std::max(0, g.height * s));
        nm.scale = s;
        out.push_back(std::move(nm));
    }
    return out;
}

std::optional<std::string> display_primary_monitor(GtkWindow* w)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!m)
        return std::nullopt;
    return monitor_name(m);
}

void watch_window_changes(GtkWindow* w, DesktopServices::WindowWatcher watcher)
{
    auto* watch = new Watch { std::move(watcher) };
    watch->configure
        = g_signal_connect(w, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
              static_cast<Watch*>(data)->fn(WindowChange::Moved);
              return FALSE;
          }),
            watch);
    watch->scale = g_signal_connect(w, "notify::scale-factor",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { static_cast<Watch*>(data)->fn(WindowChange::Moved); }),
        watch);
    // The last call: the watch goes with the window.
    g_signal_connect_data(
        w, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            g_signal_handler_disconnect(widget, watch->configure);
            g_signal_handler_disconnect(widget, watch->scale);
            watch->fn(WindowChange::Destroyed);
        }),
        watch, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

} // namespace qv::desktop
