// Geometry and state of GTK toplevels in physical pixels (GTK counts logical ones), the
// monitors of their display, click-through and watching a window. Main thread only.
#pragma once

#include "core/result.hpp"
#include "shell/desktop_services.hpp"

#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace qv::desktop {

Result<WindowRect> window_outer_rect(GtkWindow* w);
Result<WindowRect> window_inner_rect(GtkWindow* w);
double window_scale_factor(GtkWindow* w);
void move_window(GtkWindow* w, int x, int y);
// The outer size: a frame the window manager draws is taken off the page's area.
void resize_window_outer(GtkWindow* w, unsigned width, unsigned height);
// An empty input shape lets every click through to the window below; none restores it.
Result<void> set_window_click_through(GtkWindow* w, bool on);
Result<void> raise_window_quietly(GtkWindow* w);
Result<std::vector<NativeMonitor>> display_monitors(GtkWindow* w);
std::optional<std::string> display_primary_monitor(GtkWindow* w);
// The watcher lives as long as the window; Destroyed is its last call.
void watch_window_changes(GtkWindow* w, DesktopServices::WindowWatcher watcher);

} // namespace qv::desktop
