// The arithmetic of the screens module: test layouts, monitor order, fitting a window onto a
// monitor, the panorama's rectangle, float labels and where a float sits.
#include "screens/monitors.hpp"
#include "screens/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv;
using namespace qv::screens;

namespace {

struct Mon {
    std::uint32_t index;
    std::string name;
    std::int32_t x, y;
    std::uint32_t w, h;
    bool primary;
};

std::vector<Mon> brief(std::optional<std::vector<MonitorInfo>> list)
{
    std::vector<Mon> out;
    if (!list)
        return out;
    sort_and_number(*list);
    for (const auto& m : *list)
        out.push_back({ m.index, m.name, m.x, m.y, m.width, m.height, m.primary });
    return out;
}

bool operator==(const Mon& a, const Mon& b)
{
    return a.index == b.index && a.name == b.name && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h
        && a.primary == b.primary;
}

void PrintTo(const Mon& m, std::ostream* os)
{
    *os << m.index << " " << m.name << " " << m.x << "," << m.y << " " << m.w << "x" << m.h << (m.primary ? " P" : "");
}

} // namespace

TEST(TestLayouts, ParsedSortedAndNumbered)
{
    struct Case {
        const char* value;
        std::vector<Mon> want; // empty: the variable is ignored
    } cases[] = {
        { "0,0,1920,1080;1920,0,1280,1024",
            { { 1, "test monitor 1", 0, 0, 1920, 1080, true }, { 2, "test monitor 2", 1920, 0, 1280, 1024, false } } },
        { "0,0,1920,1080,0;-1280,0,1280,1024,1",
            { { 1, "test monitor 2", -1280, 0, 1280, 1024, true }, { 2, "test monitor 1", 0, 0, 1920, 1080, false } } },
        { " 10 , 20 , 30 , 40 ; ", { { 1, "test monitor 1", 10, 20, 30, 40, true } } },
        { "0,0,abc,1920,1080", { { 1, "test monitor 1", 0, 0, 1920, 1080, true } } },
        { "0,0,1920,1080;5,5,5", {} },
        { " ; ;", {} },
        { "", {} },
        // Empty entries do not count: the second entry is number 2.
        { ";;0,0,10,10;;20,0,10,10",
            { { 1, "test monitor 1", 0, 0, 10, 10, true }, { 2, "test monitor 2", 20, 0, 10, 10, false } } },
        // No primary flagged: the leftmost becomes primary; then by y.
        { "100,0,10,10,0;0,50,10,10,0;0,5,10,10,0",
            { { 1, "test monitor 3", 0, 5, 10, 10, true }, { 2, "test monitor 2", 0, 50, 10, 10, false },
                { 3, "test monitor 1", 100, 0, 10, 10, false } } },
        // Several flagged primary keep the flag; extra numbers are ignored; signs are read.
        { "+5,0,10,10,1,99;-5,0,10,10,7",
            { { 1, "test monitor 2", -5, 0, 10, 10, true }, { 2, "test monitor 1", 5, 0, 10, 10, true } } },
        // The low 32 bits of each number; a number past 64 bits is unreadable and skipped.
        { "4294967296,4294967295,4294967297,10,99999999999999999999,20",
            { { 1, "test monitor 1", 0, -1, 1, 10, true } } },
        { "1 0,0,10,10", {} }, // "1 0" is no number: three remain
        { "0x10,0,0,10,10", { { 1, "test monitor 1", 0, 0, 10, 10, true } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(brief(parse_test_monitors(c.value)), c.want) << c.value;
}

TEST(TestLayouts, JsonFormKeepsItsKeysAndNullScale)
{
    MonitorInfo m;
    m.index = 2;
    m.name = "x";
    m.scale = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(dump_json(monitor_json(m)),
        R"({"index":2,"name":"x","x":0,"y":0,"width":0,"height":0,"scale":null,"primary":false,"open":false})");
    m.scale = 1.5;
    EXPECT_EQ(monitor_json(m)["scale"], 1.5);
}

TEST(TestLayouts, MissingScreenTexts)
{
    auto three = parse_test_monitors("0,0,1,1;1,0,1,1;2,0,1,1");
    sort_and_number(*three);
    EXPECT_EQ(find_monitor(*three, 7).error().message, "there is no screen 7 — this machine has 3");
    auto one = parse_test_monitors("0,0,1,1");
    sort_and_number(*one);
    EXPECT_EQ(find_monitor(*one, 2).error().message, "this machine has one screen");
    EXPECT_EQ(find_monitor({}, 1).error().message, "this machine has one screen");
    EXPECT_EQ(find_monitor(*three, 3)->x, 2);
}

TEST(Placement, WindowOntoMonitor)
{
    MonitorInfo m;
    m.x = 100;
    m.y = -50;
    m.width = 1920;
    m.height = 1080;
    struct Case {
        Size window, want;
        std::int32_t x, y;
    } cases[] = {
        { { 1280, 720 }, { 1280, 720 }, 100 + 320, -50 + 180 },
        { { 2560, 1440 }, { 1728, 972 }, 100 + 96, -50 + 54 },
        { { 2560, 1000 }, { 1728, 972 }, 100 + 96, -50 + 54 },
        { { 1920, 1080 }, { 1920, 1080 }, 100, -50 },
        { { 0, 0 }, { 1, 1 }, 100 + 959, -50 + 539 },
    };
    for (const auto& c : cases) {
        auto got = fit_to_monitor(c.window, m);
        EXPECT_EQ(got, c.want) << c.window.width << "x" << c.window.height;
        auto [x, y] = centre_on_monitor(got, m);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    MonitorInfo tiny;
    tiny.width = 1;
    tiny.height = 1;
    EXPECT_EQ(fit_to_monitor({ 500, 500 }, tiny), (Size { 1, 1 })); // nine tenths of 1 is 0: at least 1
}

TEST(Placement, PanoramaRectangle)
{
    auto list = parse_test_monitors("0,0,1920,1080;1920,0,2560,1440;-1280,200,1280,1024");
    sort_and_number(*list);
    auto r = bounding_rect(*list);
    EXPECT_EQ(r.x, -1280);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 5760u);
    EXPECT_EQ(r.height, 1440u);
}

TEST(Placement, FloatLabels)
{
    struct Case {
        const char* kind;
        const char* target;
        const char* label;
    } labels[] = {
        { "chat", "main", "float-chat" },
        { "hud", "screen-2", "float-hud-screen-2" },
        { "chat", "float-chat", "float-chat-float-chat" },
    };
    for (const auto& c : labels)
        EXPECT_EQ(float_label(c.kind, c.target), c.label);
    struct Target {
        const char* label;
        const char* target;
    } targets[] = {
        { "float-chat", "main" },
        { "float-hud", "main" },
        { "float-hud-screen-2", "screen-2" },
        { "float-chat-main", "main" },
        { "float-chatty", "float-chatty" },
        { "float-menu", "float-menu" },
        { "main", "main" },
        { "screen-3", "screen-3" },
    };
    for (const auto& c : targets)
        EXPECT_EQ(float_target_label(c.label), c.target) << c.label;
}

TEST(Placement, FloatRectangles)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* kind;
        WindowRect client;
        double scale, w, h;
        WindowRect want;
    } cases[] = {
        { "chat", { 0, 0, 1600, 900 }, 1.0, 400, 300, { 600, 600, 400, 300 } },
        { "chat", { 0, 0, 700, 900 }, 1.0, 0, 300, { 12, 600, 676, 300 } },
        { "chat", { 0, 0, 1600, 900 }, 1.5, 400, 100, { 500, 750, 600, 150 } },
        { "chat", { 10, 20, 2000, 900 }, 1.0, 5000, 44, { 10 + 590, 20 + 856, 820, 44 } },
        { "chat", { 0, 0, 10, 900 }, 1.0, 400, 300, { 4, 600, 1, 300 } }, // narrower than the margin
        { "chat", { 0, 0, 1600, 200 }, 1.0, 400, 300, { 600, 0, 400, 200 } }, // cut to the client height
        { "chat", { 0, 0, 1600, 900 }, 1.0, nan, nan, { 390, 899, 820, 1 } },
        { "hud", { 0, 0, 1600, 900 }, 1.0, 0, 1, { 0, 0, 1600, 1 } },
        { "hud", { 100, 50, 1600, 900 }, 2.0, 300, 10, { 100 + 500, 50, 600, 20 } },
        { "hud", { 0, 0, 1600, 900 }, 1.0, 5000, 10, { 0, 0, 1600, 10 } },
        { "hud", { 0, 0, 0, 0 }, 1.0, 0, 0, { 0, 0, 1, 1 } },
        { "hud", { -300, -10, 200, 100 }, 1.0, 1.2, 5, { -300 + 99, -10, 1, 5 } },
    };
    for (const auto& c : cases) {
        auto r = float_window_rect(c.kind, c.client, c.scale, c.w, c.h);
        EXPECT_EQ(r.x, c.want.x) << c.kind << " " << c.w;
        EXPECT_EQ(r.y, c.want.y) << c.kind << " " << c.w;
        EXPECT_EQ(r.width, c.want.width) << c.kind << " " << c.w;
        EXPECT_EQ(r.height, c.want.height) << c.kind << " " << c.w;
    }
}
