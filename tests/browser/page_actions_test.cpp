// Page evaluation, the video command and page actions over a scripted window layer: every
// protocol call is recorded and answered from a script, so the bridge's texts, the reply
// reading and each action's calls and answer can be checked without a page.
#include "browser/devtools.hpp"
#include "browser/page_actions.hpp"
#include "core/encode.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace qv::test {
namespace {

    using namespace std::chrono_literals;

    // One open tile, "browser-t1" (address https://example.test/), answering protocol calls from
    // a queue of scripted replies; an empty queue leaves the call unanswered.
    class ScriptedTiles : public RecordingDesktop {
    public:
        bool tile_exists(const std::string& label) override { return label == "browser-t1"; }
        std::optional<std::string> tile_address(const std::string& label) override
        {
            if (label != "browser-t1" || !address)
                return std::nullopt;
            return *address;
        }
        Result<void> run_in_tile(const std::string& label, const std::string& script) override
        {
            std::lock_guard lock(mutex);
            calls.push_back(Json::array({ "script", label, script }));
            return {};
        }
        Result<void> tile_devtools(
            const std::string& label, const std::string& method, const std::string& params, TileReply reply) override
        {
            std::lock_guard lock(mutex);
            calls.push_back(Json::array({ method, label, Json::parse(params) }));
            if (replies.empty())
                return {};
            auto next = std::move(replies.front());
            replies.pop_front();
            reply(std::move(next));
            return {};
        }
        void answer(Result<std::string> r) { replies.push_back(std::move(r)); }

        std::mutex mutex;
        Json calls = Json::array();
        std::deque<Result<std::string>> replies;
        std::optional<std::string> address = std::string("https://example.test/");
    };

    class PageActions : public ::testing::Test {
    protected:
        void SetUp() override
        {
            tiles = std::make_shared<ScriptedTiles>();
            app.desktop = tiles;
            register_assistant_commands(app.commands);
            app.timings.get<browser::BrowserTiming>().devtools_wait = 300ms;
        }
        Json act(browser::PageAction a) { return browser::browser_act(app, a); }

        App app;
        std::shared_ptr<ScriptedTiles> tiles;
    };

    // A 3 by 2 PNG header (enough for the size) after the signature.
    std::string png_of(std::uint32_t w, std::uint32_t h)
    {
        std::string b = "\x89PNG\r\n\x1a\n";
        b += std::string("\0\0\0\x0dIHDR", 8);
        for (auto v : { w, h })
            for (int s = 24; s >= 0; s -= 8)
                b += static_cast<char>((v >> s) & 0xff);
        b += std::string("\x08\x06\0\0\0", 5);
        return b;
    }

    TEST_F(PageActions, EvaluationRepliesAndBridgeTexts)
    {
        struct Case {
            const char* id;
            std::optional<Result<std::string>> reply; // nullopt: never answered
            const char* value; // nullptr: a failure with `error`
            const char* error;
        };
        const Case cases[] = {
            { "t1", std::string(R"({"result":{"type":"number","value":42}})"), "42", nullptr },
            { "t1", std::string(R"({"result":{"type":"undefined"}})"), "null", nullptr },
            { "t1", std::string(R"({"result":{"type":"object","value":{"b":1,"a":[true]}}})"), R"({"a":[true],"b":1})",
                nullptr },
            { "t1",
                std::string(R"({"exceptionDetails":{"exception":{"description":"TypeError: x is not a function"}}})"),
                nullptr, "the page threw: \"TypeError: x is not a function\"" },
            { "t1", std::string(R"({"exceptionDetails":{"exception":{"value":7}}})"), nullptr, "the page threw: 7" },
            { "t1", std::string("{oops"), nullptr, nullptr },
            { "t1", Result<std::string>(fail("Runtime.evaluate was refused: gone {}")), nullptr,
                "Runtime.evaluate was refused: gone {}" },
            { "t1", std::nullopt, nullptr, "the page did not answer in time" },
            // The id as given, not its label, names the missing tile; nothing is posted for it.
            { "x y", std::string("{}"), nullptr, "no browser tile called \"x y\" is open" },
        };
        for (const auto& c : cases) {
            tiles->replies.clear();
            tiles->calls = Json::array();
            if (c.reply)
                tiles->answer(*c.reply);
            auto r = browser::page_evaluate(app, c.id, "1 + 1");
            if (c.value) {
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_EQ(*r, c.value);
            } else if (c.error) {
                ASSERT_FALSE(r) << *r;
                EXPECT_EQ(r.error().message, c.error);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().message.rfind("the page's answer did not parse: ", 0), 0u) << r.error().message;
                EXPECT_NE(r.error().message.find("({oops)"), std::string::npos) << r.error().message;
            }
        }
        // The parameters of the evaluation itself.
        tiles->calls = Json::array();
        tiles->answer(std::string("{}"));
        (void)browser::page_evaluate(app, "t1", "document.title");
        ASSERT_EQ(tiles->calls.size(), 1u);
        EXPECT_EQ(tiles->calls[0][0], "Runtime.evaluate");
        EXPECT_EQ(tiles->calls[0][1], "browser-t1");
        EXPECT_EQ(tiles->calls[0][2],
            (Json { { "awaitPromise", true }, { "expression", "document.title" }, { "returnByValue", true },
                { "userGesture", true } }));
    }

    TEST_F(PageActions, VideoCommandWritesItsValuesIntoTheScript)
    {
        struct Case {
            Json args;
            std::string tail;
        };
        const Case cases[] = {
            { { { "id", "t1" }, { "action", "seek" }, { "value", -10 } }, "(\"seek\", -10)" },
            { { { "id", "t1" }, { "action", "volume" }, { "value", 0.5 } }, "(\"volume\", 0.5)" },
            { { { "id", "t1" }, { "action", "probe" } }, "(\"probe\", 0)" },
            { { { "id", "t1" }, { "action", "say \"hi\"" }, { "value", nullptr } }, "(\"say \\\"hi\\\"\", 0)" },
        };
        for (const auto& c : cases) {
            tiles->calls = Json::array();
            tiles->answer(std::string(R"({"result":{"type":"object","value":{"found":false}}})"));
            auto r = invoke_blocking(app, "browser_video", c.args);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, Json(R"({"found":false})"));
            std::string script = tiles->calls.at(0)[2]["expression"];
            EXPECT_EQ(script.substr(script.size() - c.tail.size()), c.tail);
            EXPECT_NE(script.find("__tbxSeekTo"), std::string::npos);
        }
        auto missing = invoke_blocking(app, "browser_video", { { "id", "nope" }, { "action", "play" } });
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "no browser tile called \"nope\" is open");
    }

    TEST_F(PageActions, ActionsSendTheirCallsAndAnswer)
    {
        // Unknown action names are case-sensitive.
        EXPECT_EQ(act({ "Click", "t1" }), (Json { { "error", "no such browser action: \"Click\"" }, { "ok", false } }));

        // A button's name is read as a key's is, whatever its case, and reported as the request
        // wrote it; a button it does not know is refused and nothing is sent.
        for (int i = 0; i < 3; ++i)
            tiles->answer(std::string("{}"));
        EXPECT_EQ(act({ "click", "t1", "RIGHT", "", 10, 20 }),
            (Json { { "detail", "RIGHT click at 10, 20" }, { "ok", true } }));
        ASSERT_EQ(tiles->calls.size(), 3u);
        const char* types[] = { "mouseMoved", "mousePressed", "mouseReleased" };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(tiles->calls[i][2],
                (Json { { "button", "right" }, { "buttons", i == 0 ? 0 : 1 }, { "clickCount", 1 }, { "type", types[i] },
                    { "x", 10 }, { "y", 20 } }));
        for (const char* unknown : { "back", "forward", "", "none", "4" }) {
            tiles->calls = Json::array();
            EXPECT_EQ(act({ "click", "t1", unknown, "", 10, 20 }),
                (Json { { "error", std::string("no mouse button called \"") + unknown + "\" \xE2\x80\x94 known: left, right" },
                    { "ok", false } }));
            EXPECT_EQ(tiles->calls.size(), 0u) << unknown;
        }

        // The first failing event ends the click.
        tiles->calls = Json::array();
        tiles->answer(std::string("{}"));
        tiles->answer(fail("Input.dispatchMouseEvent was refused: busy {}"));
        EXPECT_EQ(act({ "click", "t1", "middle", "", 1.5, 2 }),
            (Json { { "error", "Input.dispatchMouseEvent was refused: busy {}" }, { "ok", false } }));
        EXPECT_EQ(tiles->calls.size(), 2u);
        EXPECT_EQ(tiles->calls[0][2]["button"], "middle");

        // Typing: one key down and one key up per character.
        tiles->calls = Json::array();
        for (int i = 0; i < 10; ++i)
            tiles->answer(std::string("{}"));
        EXPECT_EQ(act({ "type", "t1", "left", "h\xC3\xA9llo" }),
            (Json { { "detail", "typed 5 characters" }, { "ok", true } }));
        ASSERT_EQ(tiles->calls.size(), 10u);
        EXPECT_EQ(tiles->calls[2][2],
            (Json { { "key", "\xC3\xA9" }, { "text", "\xC3\xA9" }, { "type", "keyDown" },
                { "unmodifiedText", "\xC3\xA9" } }));
        EXPECT_EQ(tiles->calls[3][2], (Json { { "key", "\xC3\xA9" }, { "type", "keyUp" } }));
        // Nothing to type touches no tile, not even a missing one.
        EXPECT_EQ(act({ "type", "gone", "left", "" }), (Json { { "detail", "typed 0 characters" }, { "ok", true } }));

        // Named keys.
        tiles->calls = Json::array();
        tiles->answer(std::string("{}"));
        tiles->answer(std::string("{}"));
        EXPECT_EQ(act({ "key", "t1", "left", " Enter " }), (Json { { "detail", "pressed  Enter " }, { "ok", true } }));
        EXPECT_EQ(tiles->calls[0][2],
            (Json { { "code", "Enter" }, { "key", "Enter" }, { "nativeVirtualKeyCode", 13 }, { "text", "\r" },
                { "type", "keyDown" }, { "unmodifiedText", "\r" }, { "windowsVirtualKeyCode", 13 } }));
        EXPECT_EQ(tiles->calls[1][2],
            (Json { { "code", "Enter" }, { "key", "Enter" }, { "nativeVirtualKeyCode", 13 }, { "type", "keyUp" },
                { "windowsVirtualKeyCode", 13 } }));
        EXPECT_EQ(act({ "key", "t1", "left", "F5" }),
            (Json { { "error",
                        "no key called \"f5\" \xE2\x80\x94 known: enter, tab, escape, backspace, delete, space, up, "
                        "down, left, right, home, end, pageup, pagedown" },
                { "ok", false } }));
        const std::pair<const char*, int> names[] = { { "return", 13 }, { "TAB", 9 }, { "esc", 27 }, { "del", 46 },
            { "arrowleft", 37 }, { "PageDown", 34 }, { "space", 32 }, { "backspace", 8 } };
        for (auto [name, code] : names) {
            auto k = browser::find_named_key(name);
            ASSERT_TRUE(k) << name;
            EXPECT_EQ(k->code, code) << name;
        }

        // Reload is the engine's own, answered by the view once a new load began: the address it
        // reports, or the tile's; whether the page's process had to be ended first; why none
        // began.
        tiles->calls = Json::array();
        tiles->answer(std::string(R"({"restarted":false,"url":"https://example.test/a"})"));
        EXPECT_EQ(act({ "reload", "t1" }),
            (Json {
                { "detail", "reloaded https://example.test/a" }, { "ok", true }, { "url", "https://example.test/a" } }));
        EXPECT_EQ(tiles->calls[0], Json::array({ "Page.reload", "browser-t1", Json::object() }));
        tiles->answer(std::string(R"({"restarted":true,"url":""})"));
        EXPECT_EQ(act({ "reload", "t1" }),
            (Json { { "detail",
                        "reloaded https://example.test/ (the page did not answer, so its process was ended and the "
                        "page loaded afresh)" },
                { "ok", true }, { "url", "https://example.test/" } }));
        tiles->answer(fail("no new load of the page began within 15 s"));
        EXPECT_EQ(act({ "reload", "t1" }),
            (Json { { "error", "no new load of the page began within 15 s" }, { "ok", false } }));
        tiles->address.reset();
        EXPECT_EQ(act({ "reload", "t2" }), (Json { { "error", "that tile is not open" }, { "ok", false } }));
        EXPECT_EQ(
            act({ "click", "t2" }), (Json { { "error", "no browser tile called \"t2\" is open" }, { "ok", false } }));
    }

    TEST_F(PageActions, Screenshots)
    {
        std::string png = png_of(640, 480);
        // Metrics without any viewport: the clip is 1024 by 768 at 0, 0, the size from the PNG.
        tiles->answer(std::string(R"({"contentSize":{"width":5}})"));
        tiles->answer(Json { { "data", base64_encode(png) } }.dump());
        auto a = act({ "screenshot", "t1" });
        EXPECT_EQ(a["detail"],
            "640\xC3\x97"
            "480 of https://example.test/");
        EXPECT_EQ(a["width"], 640);
        EXPECT_EQ(a["height"], 480);
        EXPECT_EQ(a["image"], base64_encode(png));
        EXPECT_EQ(a["url"], "https://example.test/");
        EXPECT_EQ(tiles->calls[0][2], Json::object());
        EXPECT_EQ(tiles->calls[1][2],
            (Json { { "clip", { { "height", 768 }, { "scale", 1 }, { "width", 1024 }, { "x", 0 }, { "y", 0 } } },
                { "format", "png" }, { "fromSurface", true } }));

        // A refused clip is tried once more without one; bytes that are not a PNG take the
        // layout size.
        tiles->calls = Json::array();
        tiles->answer(
            std::string(R"({"cssVisualViewport":{"clientWidth":800.4,"clientHeight":600,"pageX":0,"pageY":120}})"));
        tiles->answer(fail("Page.captureScreenshot was refused: clip {}"));
        tiles->answer(Json { { "data", base64_encode("not a png") } }.dump());
        a = act({ "screenshot", "t1" });
        EXPECT_EQ(a["detail"],
            "800\xC3\x97"
            "600 of https://example.test/")
            << a.dump();
        EXPECT_EQ(tiles->calls[1][2]["clip"]["y"], 120);
        EXPECT_EQ(tiles->calls[2][2], (Json { { "format", "png" }, { "fromSurface", true } }));

        // No data, and data that is not base64.
        tiles->answer(std::string("{}"));
        tiles->answer(std::string(R"({"other":1})"));
        EXPECT_EQ(act({ "screenshot", "t1" }),
            (Json { { "error", "the page returned no image ({\"other\":1})" }, { "ok", false } }));
        tiles->answer(std::string("{}"));
        tiles->answer(std::string(R"({"data":"!!"})"));
        a = act({ "screenshot", "t1" });
        EXPECT_EQ(a["ok"], false);
        EXPECT_EQ(a["error"].get<std::string>().rfind("the image did not decode: ", 0), 0u) << a.dump();
    }

    TEST_F(PageActions, CaptureAreaTable)
    {
        struct Case {
            const char* reply;
            browser::Area area;
        };
        const Case cases[] = {
            { "null", {} },
            { "not json", {} },
            { R"({"cssLayoutViewport":{"clientWidth":300,"clientHeight":200,"pageX":5,"pageY":6}})",
                { 5, 6, 300, 200 } },
            // The visual viewport comes first; width falls back to `width`, origin to x/y.
            { R"({"cssLayoutViewport":{"clientWidth":1,"clientHeight":1},"cssVisualViewport":{"width":50,"height":40,"x":2,"y":3}})",
                { 2, 3, 50, 40 } },
            // A member too small to give a size is skipped.
            { R"({"cssVisualViewport":{"clientWidth":0.5,"clientHeight":100},"layoutViewport":{"clientWidth":10,"clientHeight":20}})",
                { 0, 0, 10, 20 } },
            { R"({"visualViewport":{"clientWidth":10}})", {} },
        };
        for (const auto& c : cases) {
            auto a = browser::capture_area(c.reply);
            EXPECT_EQ(a.x, c.area.x) << c.reply;
            EXPECT_EQ(a.y, c.area.y) << c.reply;
            EXPECT_EQ(a.width, c.area.width) << c.reply;
            EXPECT_EQ(a.height, c.area.height) << c.reply;
        }
    }

} // namespace
} // namespace qv::test
