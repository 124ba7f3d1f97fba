// The monitors in the numbering the rest of the screens code uses: 1 is the primary monitor,
// 2 and up the others (each may carry a screen window). TBX_MONITORS replaces the real
// monitors with a made-up layout for tests. Nothing is cached: every call lists afresh.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class DesktopServices;
}

namespace qv::screens {

inline constexpr const char* kTestMonitorsVariable = "TBX_MONITORS";

struct MonitorInfo {
    std::uint32_t index = 0; // 1-based; 0 only for the panorama's combined record
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
    bool primary = false;
    bool open = false;
};

// The nine keys in declaration order; a scale that is not finite is null.
OrderedJson monitor_json(const MonitorInfo& m);
OrderedJson monitors_json(const std::vector<MonitorInfo>& list);

// A test layout: "x,y,w,h[,primary];..." Entries are trimmed, unreadable numbers skipped; one
// entry with fewer than four numbers (or no entry at all) discards the whole value (nullopt).
// Not yet sorted or numbered.
std::optional<std::vector<MonitorInfo>> parse_test_monitors(std::string_view value);

// Stable sort: primary first, then x, then y; the first is made primary when none is; numbered
// from 1.
void sort_and_number(std::vector<MonitorInfo>& list);

// The window whole-window commands act on, for a caller (the calling window's label, or none).
Result<std::string> anchor_window(DesktopServices& desktop, const std::optional<std::string>& caller);

// Sorted, numbered, with `open` filled in. `test_layout` is the value of TBX_MONITORS (nullopt
// when unset or not valid UTF-8).
Result<std::vector<MonitorInfo>> list_monitors(
    DesktopServices& desktop, const std::optional<std::string>& caller, const std::optional<std::string>& test_layout);
// The same with the process's own TBX_MONITORS.
Result<std::vector<MonitorInfo>> list_monitors(DesktopServices& desktop, const std::optional<std::string>& caller);

// The record of monitor `index`, or the refusal naming how many monitors there are.
Result<MonitorInfo> find_monitor(const std::vector<MonitorInfo>& list, std::uint32_t index);

std::string screen_label(std::uint32_t index);

} // namespace qv::screens
