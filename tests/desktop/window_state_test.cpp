#include "desktop/window_state.hpp"

#include <gtest/gtest.h>

using namespace qv::desktop;

TEST(WindowState, RoundTripAndBadEntries)
{
    WindowStates s;
    s["main"] = { 10, 20, 1040, 720, false };
    s["float-chat"] = { -5, 0, 300, 200, true };
    auto text = serialize_window_states(s);
    EXPECT_EQ(parse_window_states(text), s);
    EXPECT_NE(text.find("\"width\": 1040"), std::string::npos);

    auto parsed = parse_window_states(R"({
        "main": {"width": 800, "height": 600, "x": 1, "y": 2, "maximized": true},
        "zero": {"width": 0, "height": 600, "x": 1, "y": 2},
        "text": {"width": "800", "height": 600, "x": 1, "y": 2},
        "missing": {"width": 800, "height": 600},
        "junk": 5
    })");
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed["main"], (WindowGeometry { 1, 2, 800, 600, true }));
    EXPECT_TRUE(parse_window_states("not json").empty());
    EXPECT_TRUE(parse_window_states("[]").empty());
}

TEST(WindowState, SavedInTheDataFolder)
{
    WindowStates s;
    s["main"] = { 3, 4, 900, 650, false };
    ASSERT_TRUE(save_window_states(s));
    auto path = window_state_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), ".window-state.json");
    EXPECT_EQ(load_window_states(), s);
}
