#include "screens/monitors.hpp"

#include "core/fs.hpp"
#include "core/white_space.hpp"
#include "shell/desktop_services.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qv::screens {

namespace {

    bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

    // A signed 64-bit decimal: an optional sign, then digits only; overflow is a failure.
    std::optional<std::int64_t> read_i64(std::string_view s)
    {
        bool negative = false;
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            negative = s.front() == '-';
            s.remove_prefix(1);
        }
        if (s.empty())
            return std::nullopt;
        // Accumulate towards the negative side, which holds one more value than the positive.
        std::int64_t v = 0;
        constexpr std::int64_t kMin = INT64_MIN;
        for (char c : s) {
            if (c < '0' || c > '9')
                return std::nullopt;
            int d = c - '0';
            if (v < (kMin + d) / 10)
                return std::nullopt;
            v = v * 10 - d;
        }
        if (negative)
            return v;
        if (v == kMin)
            return std::nullopt;
        return -v;
    }

    std::vector<std::string_view> split(std::string_view s, char sep)
    {
        std::vector<std::string_view> out;
        std::size_t start = 0;
        for (;;) {
            auto at = s.find(sep, start);
            if (at == std::string_view::npos) {
                out.push_back(s.substr(start));
                return out;
            }
            out.push_back(s.substr(start, at - start));
            start = at + 1;
        }
    }

} // namespace

std::string screen_label(std::uint32_t index) { return "screen-" + std::to_string(index); }

OrderedJson monitor_json(const MonitorInfo& m)
{
    OrderedJson j = OrderedJson::object();
    j["index"] = m.index;
    j["name"] = m.name;
    j["x"] = m.x;
    j["y"] = m.y;
    j["width"] = m.width;
    j["height"] = m.height;
    j["scale"] = std::isfinite(m.scale) ? OrderedJson(m.scale) : OrderedJson(nullptr);
    j["primary"] = m.primary;
    j["open"] = m.open;
    return j;
}

OrderedJson monitors_json(const std::vector<MonitorInfo>& list)
{
    OrderedJson out = OrderedJson::array();
    for (const auto& m : list)
        out.push_back(monitor_json(m));
    return out;
}

std::optional<std::vector<MonitorInfo>> parse_test_monitors(std::string_view value)
{
    std::vector<MonitorInfo> out;
    std::uint32_t entry = 0;
    for (auto raw : split(value, ';')) {
        auto text = trim_white_space(raw);
        if (text.empty())
            continue;
        ++entry;
        std::vector<std::int64_t> numbers;
        for (auto piece : split(text, ','))
            if (auto n = read_i64(trim_white_space(piece)))
                numbers.push_back(*n);
        if (numbers.size() < 4)
            return std::nullopt;
        MonitorInfo m;
        m.name = "test monitor " + std::to_string(entry);
        // Each number keeps its low 32 bits.
        m.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(numbers[0]));
        m.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(numbers[1]));
        m.width = static_cast<std::uint32_t>(numbers[2]);
        m.height = static_cast<std::uint32_t>(numbers[3]);
        m.primary = numbers.size() >= 5 ? numbers[4] != 0 : entry == 1;
        m.scale = 1.0;
        out.push_back(std::move(m));
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

void sort_and_number(std::vector<MonitorInfo>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const MonitorInfo& a, const MonitorInfo& b) {
        if (a.primary != b.primary)
            return a.primary;
        if (a.x != b.x)
            return a.x < b.x;
        return a.y < b.y;
    });
    if (!list.empty() && std::none_of(list.begin(), list.end(), [](const MonitorInfo& m) { return m.primary; }))
        list.front().primary = true;
    std::uint32_t i = 0;
    for (auto& m : list)
        m.index = ++i;
}

Result<std::string> anchor_window(DesktopServices& desktop, const std::optional<std::string>& caller)
{
    auto side_window
        = [](std::string_view label) { return starts_with(label, "screen-") || starts_with(label, "browser-"); };
    if (caller && !side_window(*caller))
        return *caller;
    auto labels = desktop.window_labels();
    if (std::find(labels.begin(), labels.end(), "main") != labels.end())
        return std::string("main");
    std::sort(labels.begin(), labels.end());
    for (const auto& l : labels)
        if (!side_window(l))
            return l;
    if (caller)
        return *caller;
    if (!labels.empty())
        return labels.front();
    return fail("this launcher has no window open");
}

Result<std::vector<MonitorInfo>> list_monitors(
    DesktopServices& desktop, const std::optional<std::string>& caller, const std::optional<std::string>& test_layout)
{
    std::optional<std::vector<MonitorInfo>> list;
    if (test_layout)
        list = parse_test_monitors(*test_layout);
    if (!list) {
        auto anchor = TRY(anchor_window(desktop, caller));
        std::optional<std::string> primary;
        if (auto p = desktop.primary_monitor(anchor))
            primary = *p;
        auto native = TRY(desktop.monitors(anchor));
        list.emplace();
        for (const auto& n : native) {
            MonitorInfo m;
            m.name = n.name;
            m.x = n.x;
            m.y = n.y;
            m.width = n.width;
            m.height = n.height;
            m.scale = n.scale;
            m.primary = primary && *primary == n.name;
            list->push_back(std::move(m));
        }
    }
    sort_and_number(*list);
    for (auto& m : *list)
        m.open = m.index >= 2 && desktop.window_exists(screen_label(m.index));
    return std::move(*list);
}

Result<std::vector<MonitorInfo>> list_monitors(DesktopServices& desktop, const std::optional<std::string>& caller)
{
    std::optional<std::string> layout;
    if (const char* v = std::getenv(kTestMonitorsVariable); v && is_valid_utf8(v))
        layout = std::string(v);
    return list_monitors(desktop, caller, layout);
}

Result<MonitorInfo> find_monitor(const std::vector<MonitorInfo>& list, std::uint32_t index)
{
    for (const auto& m : list)
        if (m.index == index)
            return m;
    if (list.size() >= 2)
        return fail(
            "there is no screen " + std::to_string(index) + " — this machine has " + std::to_string(list.size()));
    return fail("this machine has one screen");
}

} // namespace qv::screens
