// The screens commands against the recording window layer: their refusals, the anchor window,
// screen windows, the panorama's save and restore, and floats following their target.
#include "screens/monitors.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::test {
namespace {

    class ScreensCommandsTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            desktop = std::make_shared<RecordingDesktop>();
            app.desktop = desktop;
            register_screens_commands(app.commands);
            unsetenv(screens::kTestMonitorsVariable);
        }
        void TearDown() override { unsetenv(screens::kTestMonitorsVariable); }
        void layout(const char* value) { setenv(screens::kTestMonitorsVariable, value, 1); }
        CommandResult call(
            const std::string& command, const Json& payload = Json::object(), const std::string& window = "main")
        {
            return invoke_blocking(app, command, payload, window);
        }
        void open(const std::string& label, WindowRect rect = { 0, 0, 800, 600 })
        {
            WindowSpec s;
            s.label = label;
            s.x = rect.x, s.y = rect.y, s.width = static_cast<int>(rect.width),
            s.height = static_cast<int>(rect.height);
            ASSERT_TRUE(desktop->open_window(s));
        }
        WindowRect rect(const std::string& label) { return desktop->recorded_window(label).value().rect; }
        std::shared_ptr<RecordingDesktop> desktop;
        App app;
    };

    TEST_F(ScreensCommandsTest, Refusals)
    {
        layout("0,0,1920,1080;1920,0,1280,1024;3200,0,800,600");
        struct Case {
            const char* command;
            Json args;
            const char* error;
        } cases[] = {
            { "screen_window_open", { { "index", 0 } }, "screen 1 is the main window" },
            { "screen_window_open", { { "index", 1 } }, "screen 1 is the main window" },
            { "screen_window_open", { { "index", 7 } }, "there is no screen 7 — this machine has 3" },
            { "window_to_screen", { { "index", 4 } }, "there is no screen 4 — this machine has 3" },
            { "float_show", { { "kind", "menu" }, { "width", 1 }, { "height", 1 }, { "clickThrough", false } },
                "no float window is called menu" },
        };
        for (const auto& c : cases) {
            auto r = call(c.command, c.args);
            ASSERT_FALSE(r) << c.command;
            EXPECT_EQ(r.error().message, c.error);
        }
        layout("0,0,1920,1080");
        EXPECT_EQ(call("screen_window_open", { { "index", 2 } }).error().message, "this machine has one screen");
        // From the chat float of a window that is gone.
        EXPECT_EQ(call("float_show", { { "kind", "chat" }, { "width", 1 }, { "height", 1 }, { "clickThrough", false } },
                      "float-chat-screen-4")
                      .error()
                      .message,
            "there is no window called screen-4 to float over");
        // Quiet answers.
        EXPECT_TRUE(call("float_hide", { { "kind", "menu" } })->is_null());
        EXPECT_TRUE(call("screen_window_close", { { "index", 5 } })->is_null());
        EXPECT_EQ(*call("screen_fullscreen", { { "screen", 5 }, { "on", true } }), false);
        EXPECT_TRUE(call("panorama_set", { { "on", false } })->is_null());
        EXPECT_EQ(desktop->calls().size(), 0u) << desktop->calls().dump();
    }

    // A window layer with a fixed set of windows.
    class Labelled : public RecordingDesktop {
    public:
        std::vector<std::string> labels;
        std::vector<std::string> window_labels() override { return labels; }
    };

    TEST(AnchorWindow, Rules)
    {
        struct Case {
            std::vector<std::string> windows;
            std::optional<std::string> caller;
            const char* want;
        } cases[] = {
            { { "main", "float-chat" }, "float-chat", "float-chat" },
            { { "main", "screen-2" }, "screen-2", "main" },
            { { "zeta", "main" }, "browser-1", "main" },
            { { "zeta", "screen-3", "browser-x", "alpha" }, std::nullopt, "alpha" },
            { { "screen-3", "browser-x" }, "screen-2", "screen-2" },
            { { "screen-3", "browser-x" }, std::nullopt, "browser-x" },
            { {}, "screen-2", "screen-2" },
            { {}, std::nullopt, "error: this launcher has no window open" },
        };
        for (const auto& c : cases) {
            Labelled d;
            d.labels = c.windows;
            auto r = screens::anchor_window(d, c.caller);
            EXPECT_EQ(r ? *r : "error: " + r.error().message, c.want) << c.caller.value_or("(none)");
        }
    }

    TEST_F(ScreensCommandsTest, MonitorsListAndScreenWindows)
    {
        layout("0,0,1920,1080;1920,0,1280,1024");
        auto list = call("monitors_list");
        ASSERT_TRUE(list) << list.error().message;
        EXPECT_EQ(dump_json(*list),
            R"([{"index":1,"name":"test monitor 1","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":true,"open":false},)"
            R"({"index":2,"name":"test monitor 2","x":1920,"y":0,"width":1280,"height":1024,"scale":1.0,"primary":false,"open":false}])");

        auto opened = call("screen_window_open", { { "index", 2 } });
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_EQ((*opened)["open"], true);
        EXPECT_EQ((*opened)["x"], 1920);
        auto calls = desktop->calls();
        EXPECT_EQ(calls[0]["call"], "open_window");
        EXPECT_EQ(calls[0]["url"], "index.html?screen=2");
        EXPECT_EQ(calls[0]["init_script"], "window.__screen = 2;");
        EXPECT_EQ(calls[0]["title"], "Quorvane — screen 2");
        EXPECT_EQ(desktop->recorded_window("screen-2")->decorated, false);
        auto r = rect("screen-2");
        EXPECT_EQ(r.x, 1920);
        EXPECT_EQ(r.width, 1280u);
        EXPECT_EQ(r.height, 1024u);
        EXPECT_EQ((*call("monitors_list"))[1]["open"], true);
        EXPECT_EQ((*call("monitors_list"))[0]["open"], false);

        // Opening again re-places the same window.
        desktop->clear_calls();
        ASSERT_TRUE(desktop->set_window_bounds("screen-2", 5, 5, 10, 10));
        EXPECT_EQ((*call("screen_window_open", { { "index", 2 } }))["open"], true);
        for (const auto& c : desktop->calls())
            EXPECT_NE(c["call"], "open_window");
        EXPECT_EQ(rect("screen-2").x, 1920);

        // Full screen: screen 1 is the caller's anchor.
        EXPECT_EQ(*call("screen_fullscreen", { { "screen", 2 }, { "on", true } }), true);
        EXPECT_TRUE(desktop->recorded_window("screen-2")->fullscreen);
        EXPECT_EQ(*call("screen_fullscreen", { { "screen", 1 }, { "on", true } }, "screen-2"), true);
        EXPECT_TRUE(desktop->recorded_window("main")->fullscreen);

        ASSERT_TRUE(call("screen_window_close", { { "index", 2 } }));
        EXPECT_FALSE(desktop->window_exists("screen-2"));
        ASSERT_TRUE(call("screen_window_open", { { "index", 2 } }));
        open("screen-9");
        ASSERT_TRUE(call("screen_windows_close_all"));
        EXPECT_FALSE(desktop->window_exists("screen-2"));
        EXPECT_FALSE(desktop->window_exists("screen-9"));
    }

    TEST_F(ScreensCommandsTest, WindowToScreen)
    {
        layout("0,0,1920,1080;1920,0,1920,1080");
        ASSERT_TRUE(desktop->set_window_bounds("main", 10, 10, 2560, 1440));
        ASSERT_TRUE(desktop->set_fullscreen("main", true));
        auto r = call("window_to_screen", { { "index", 2 } });
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["index"], 2);
        auto got = rect("main");
        EXPECT_EQ(got.x, 1920 + 96);
        EXPECT_EQ(got.y, 54);
        EXPECT_EQ(got.width, 1728u);
        EXPECT_EQ(got.height, 972u);
        EXPECT_FALSE(desktop->recorded_window("main")->fullscreen);
    }

    TEST_F(ScreensCommandsTest, PanoramaSavesAndRestoresOnce)
    {
        layout("0,0,1920,1080;1920,0,2560,1440;-1280,200,1280,1024");
        ASSERT_TRUE(desktop->set_window_bounds("main", 100, 120, 1000, 700));
        auto on = call("panorama_set", { { "on", true } });
        ASSERT_TRUE(on) << on.error().message;
        EXPECT_EQ(dump_json(*on),
            R"({"index":0,"name":"3 screens","x":-1280,"y":0,"width":5760,"height":1440,"scale":1.0,"primary":true,"open":true})");
        auto stretched = rect("main");
        EXPECT_EQ(stretched.x, -1280);
        EXPECT_EQ(stretched.width, 5760u);
        EXPECT_FALSE(desktop->recorded_window("main")->decorated);
        ASSERT_TRUE(call("panorama_set", { { "on", true } })); // keeps the first saved layout
        ASSERT_TRUE(call("panorama_set", { { "on", false } }));
        auto back = rect("main");
        EXPECT_EQ(back.x, 100);
        EXPECT_EQ(back.y, 120);
        EXPECT_EQ(back.width, 1000u);
        EXPECT_EQ(back.height, 700u);
        EXPECT_TRUE(desktop->recorded_window("main")->decorated);
        // Off again: nothing happens.
        desktop->clear_calls();
        EXPECT_TRUE(call("panorama_set", { { "on", false } })->is_null());
        EXPECT_EQ(desktop->calls().size(), 0u);
    }

    TEST_F(ScreensCommandsTest, PanoramaRestoresOntoTheAnchorWhenItsWindowWentAway)
    {
        layout("0,0,1920,1080");
        open("side", { 30, 40, 500, 400 });
        ASSERT_TRUE(call("panorama_set", { { "on", true } }, "side"));
        EXPECT_EQ(rect("side").width, 1920u);
        ASSERT_TRUE(desktop->destroy_window("side"));
        ASSERT_TRUE(call("panorama_set", { { "on", false } }));
        auto r = rect("main");
        EXPECT_EQ(r.x, 30);
        EXPECT_EQ(r.width, 500u);
    }

    TEST_F(ScreensCommandsTest, ZeroSizedWindowIsStretchedButNotSaved)
    {
        layout("0,0,1920,1080");
        open("flat", { 0, 0, 0, 0 });
        // The recorder keeps at least 1 pixel; give it a zero side through its record instead.
        ASSERT_TRUE(desktop->set_window_size("flat", 1, 1));
        ASSERT_TRUE(call("panorama_set", { { "on", true } }, "flat"));
        EXPECT_EQ(rect("flat").width, 1920u);
    }

    TEST_F(ScreensCommandsTest, FloatsFollowTheirTargetAndEndWithIt)
    {
        ASSERT_TRUE(desktop->set_window_bounds("main", 0, 0, 1600, 900));
        desktop->clear_calls();
        auto show = [&](const char* kind, double w, double h, bool through, const std::string& from = "main") {
            return call(
                "float_show", { { "kind", kind }, { "width", w }, { "height", h }, { "clickThrough", through } }, from);
        };
        ASSERT_TRUE(show("chat", 400, 300, false));
        auto calls = desktop->calls();
        EXPECT_EQ(calls[0]["call"], "open_window");
        EXPECT_EQ(calls[0]["label"], "float-chat");
        EXPECT_EQ(calls[0]["url"], "index.html?float=chat");
        EXPECT_EQ(calls[0]["init_script"], "window.__float = \"chat\";");
        EXPECT_EQ(calls[0]["title"], "Quorvane");
        auto chat = desktop->recorded_window("float-chat").value();
        EXPECT_EQ(chat.owner, "main");
        EXPECT_TRUE(chat.visible);
        EXPECT_FALSE(chat.click_through);
        EXPECT_EQ(chat.rect.x, 600);
        EXPECT_EQ(chat.rect.y, 600);
        EXPECT_EQ(chat.rect.width, 400u);

        // From the float's own page: the same float over main.
        ASSERT_TRUE(show("hud", 0, 1, true, "float-chat"));
        auto hud = desktop->recorded_window("float-hud").value();
        EXPECT_TRUE(hud.click_through);
        EXPECT_EQ(hud.rect.width, 1600u);
        ASSERT_TRUE(show("hud", 0, 1, false, "float-hud"));
        EXPECT_FALSE(desktop->recorded_window("float-hud")->click_through);

        // Hidden floats stay put; visible ones follow.
        ASSERT_TRUE(call("float_hide", { { "kind", "hud" } }));
        ASSERT_TRUE(desktop->set_window_bounds("main", 100, 50, 1000, 800));
        chat = desktop->recorded_window("float-chat").value();
        EXPECT_EQ(chat.rect.x, 100 + 300);
        EXPECT_EQ(chat.rect.y, 50 + 500);
        EXPECT_EQ(desktop->recorded_window("float-hud")->rect.x, 0);

        // The target goes: so do its floats (their specs stay).
        ASSERT_TRUE(desktop->destroy_window("main"));
        EXPECT_FALSE(desktop->window_exists("float-chat"));
        EXPECT_FALSE(desktop->window_exists("float-hud"));
        EXPECT_EQ(app.floats.floats.with([](auto& f) { return f.size(); }), 2u);
        EXPECT_EQ(app.floats.watched.with([](auto& w) { return w.size(); }), 0u);
    }

    // A screen window closed and opened again is a new window: its floats follow it and end with
    // it as those of the first one did, however often that happens.
    TEST_F(ScreensCommandsTest, FloatsFollowATargetOpenedAgain)
    {
        auto show = [&] {
            return call("float_show", { { "kind", "hud" }, { "width", 0 }, { "height", 30 }, { "clickThrough", true } },
                "screen-2");
        };
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            open("screen-2", { 1600, 0, 1600, 1200 });
            ASSERT_TRUE(show());
            EXPECT_EQ(rect("float-hud-screen-2").x, 1600);
            ASSERT_TRUE(desktop->set_window_bounds("screen-2", 1700, 10, 1000, 900));
            EXPECT_EQ(rect("float-hud-screen-2").x, 1700);
            EXPECT_EQ(rect("float-hud-screen-2").width, 1000u);
            ASSERT_TRUE(call("screen_window_close", { { "index", 2 } }));
            EXPECT_FALSE(desktop->window_exists("float-hud-screen-2"));
        }
    }

} // namespace
} // namespace qv::test
