// The arithmetic of window placement, apart from any window: fitting a window onto a monitor,
// the panorama's bounding rectangle and where a float sits over its target.
#pragma once

#include "screens/monitors.hpp"
#include "shell/desktop_services.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::screens {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// A window of outer size (W, H) moved onto a monitor: shrunk to fit, and once it had to shrink
// in either direction, capped at nine tenths of the monitor on both sides.
Size fit_to_monitor(Size window, const MonitorInfo& monitor);
// Top-left corner that centres a window of that size on the monitor (never left of or above it).
std::pair<std::int32_t, std::int32_t> centre_on_monitor(Size window, const MonitorInfo& monitor);

// The bounding rectangle of every monitor (list not empty).
WindowRect bounding_rect(const std::vector<MonitorInfo>& monitors);

// Float labels: "float-chat" over main, "float-hud-screen-2" over screen-2.
inline constexpr std::string_view kFloatKinds[] = { "chat", "hud" };
std::string float_label(std::string_view kind, std::string_view target);
// The label of the window a window with this label floats over (an ordinary window: itself).
std::string float_target_label(std::string_view label);

// The float's rectangle over the target's client area (physical pixels) at scale s, for the
// requested logical size.
WindowRect float_window_rect(
    std::string_view kind, const WindowRect& client, double scale, double width, double height);

} // namespace qv::screens
