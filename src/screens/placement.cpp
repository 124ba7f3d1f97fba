#include "screens/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::screens {

namespace {

    // Signed 32-bit addition that wraps like the window system's coordinates do.
    std::int32_t add32(std::int64_t a, std::int64_t b)
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a + b)));
    }

    // Rounded half away from zero, then brought into the unsigned 32-bit range (NaN is 0).
    std::uint32_t to_u32(double v)
    {
        v = std::round(v);
        if (!(v > 0))
            return 0;
        if (v >= 4294967295.0)
            return std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(v);
    }

    std::uint32_t sub0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

    constexpr double kChatWidest = 820;
    constexpr double kChatMargin = 24;

} // namespace

Size fit_to_monitor(Size window, const MonitorInfo& monitor)
{
    std::uint32_t w = std::max<std::uint32_t>(std::min(window.width, monitor.width), 1);
    std::uint32_t h = std::max<std::uint32_t>(std::min(window.height, monitor.height), 1);
    if (w < window.width || h < window.height) {
        auto w9 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(monitor.width) * 9 / 10);
        auto h9 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(monitor.height) * 9 / 10);
        w = std::max<std::uint32_t>(std::min(w, w9), 1);
        h = std::max<std::uint32_t>(std::min(h, h9), 1);
    }
    return { w, h };
}

std::pair<std::int32_t, std::int32_t> centre_on_monitor(Size window, const MonitorInfo& monitor)
{
    // Differences in signed 32-bit, halved toward zero, never negative.
    auto half = [](std::uint32_t outer, std::uint32_t inner) {
        std::int32_t d = static_cast<std::int32_t>(outer - inner);
        return std::max<std::int32_t>(d / 2, 0);
    };
    return { add32(monitor.x, half(monitor.width, window.width)),
        add32(monitor.y, half(monitor.height, window.height)) };
}

WindowRect bounding_rect(const std::vector<MonitorInfo>& monitors)
{
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t top = left;
    std::int32_t right = std::numeric_limits<std::int32_t>::min();
    std::int32_t bottom = right;
    for (const auto& m : monitors) {
        left = std::min(left, m.x);
        top = std::min(top, m.y);
        right = std::max(right, add32(m.x, m.width));
        bottom = std::max(bottom, add32(m.y, m.height));
    }
    WindowRect r;
    r.x = left;
    r.y = top;
    r.width = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t(right) - left, 1));
    r.height = static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t(bottom) - top, 1));
    return r;
}

std::string float_label(std::string_view kind, std::string_view target)
{
    if (target == "main")
        return "float-" + std::string(kind);
    return "float-" + std::string(kind) + "-" + std::string(target);
}

std::string float_target_label(std::string_view label)
{
    for (auto kind : kFloatKinds) {
        std::string bare = "float-" + std::string(kind);
        if (label == bare)
            return "main";
        std::string prefix = bare + "-";
        if (label.substr(0, prefix.size()) == prefix)
            return std::string(label.substr(prefix.size()));
    }
    return std::string(label);
}

WindowRect float_window_rect(std::string_view kind, const WindowRect& client, double s, double width, double height)
{
    const std::uint32_t cw = client.width;
    const std::uint32_t ch = client.height;
    WindowRect r;
    // fmax ignores a NaN: a height that is not a number counts as 1.
    r.height = std::min(std::max<std::uint32_t>(ch, 1), to_u32(std::fmax(height, 1.0) * s));
    if (kind == "chat") {
        double logical = width > 1 ? std::min(width, kChatWidest) : kChatWidest;
        std::uint32_t margin = to_u32(kChatMargin * s);
        r.width = std::max<std::uint32_t>(std::min(sub0(cw, margin), to_u32(logical * s)), 1);
        r.x = add32(client.x, sub0(cw, r.width) / 2);
        r.y = add32(client.y, sub0(ch, r.height));
    } else {
        if (width > 1) {
            std::uint32_t p = to_u32(width * s);
            r.width = p == 0 ? 1 : std::min(p, std::max<std::uint32_t>(cw, 1));
        } else {
            r.width = std::max<std::uint32_t>(cw, 1);
        }
        r.x = add32(client.x, sub0(cw, r.width) / 2);
        r.y = client.y;
    }
    return r;
}

} // namespace qv::screens
