// A still picture of the main display: the primary monitor (the first listed when none is
// primary) as PNG, with its name, size and the number of monitors.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <optional>
#include <vector>

namespace qv::os {

struct Screenshot {
    std::string image; // PNG bytes
    std::string monitor;
    std::string mime = "image/png";
    std::uint64_t monitors = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MonitorRect {
    std::string name;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool primary = false;
};

// Blocking; call it from a blocking task or a thread of its own.
Result<Screenshot> capture_screens();

// The test layout of TBX_MONITORS ("x,y,w,h[,primary];..."), or none when it is absent or
// malformed (then the real monitors count).
std::optional<std::vector<MonitorRect>> test_monitor_layout();

// Which monitor a capture takes: the first primary one, else the first.
std::size_t choose_capture_monitor(const std::vector<MonitorRect>& monitors);

// RGBA rows (alpha forced opaque by the caller) to PNG.
Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

} // namespace qv::os
