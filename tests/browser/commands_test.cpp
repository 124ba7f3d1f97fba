// The browser commands' own answers, without a window layer: refused addresses, missing tiles,
// and the commands that stay silent about a tile that is not there.
#include "browser/devtools.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

    class BrowserCommandsTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            app.desktop = std::make_shared<RecordingDesktop>();
            register_assistant_commands(app.commands);
        }
        CommandResult call(const std::string& command, const Json& payload = Json::object())
        {
            return invoke_blocking(app, command, payload);
        }
        App app;
    };

    TEST_F(BrowserCommandsTest, RefusalsAndSilences)
    {
        const Json place = { { "x", 0 }, { "y", 0 }, { "width", 100 }, { "height", 100 } };
        Json open = place;
        open["id"] = "t";
        struct Case {
            const char* command;
            Json args;
            const char* error; // nullptr: answers null
        };
        auto with = [&](Json base, Json extra) {
            base.update(extra);
            return base;
        };
        const Case cases[] = {
            { "browser_open", with(open, { { "url", "   " } }), "no address" },
            { "browser_open", with(open, { { "url", "file:///etc/passwd" } }),
                "bad address: file: addresses cannot be opened in a browser tile" },
            { "browser_open", with(open, { { "url", "example.com" } }), "browser tiles need the window layer" },
            { "browser_navigate", { { "id", "t" }, { "url", "example.com" } }, "that tile is not open" },
            { "browser_navigate", { { "id", "t" }, { "url", "http://" } }, "bad address: empty host" },
            { "browser_history", { { "id", "t" }, { "delta", -1 } }, "that tile is not open" },
            { "browser_mute", { { "id", "t" }, { "muted", true } }, "that tile is not open" },
            { "browser_focus", { { "id", "t" } }, nullptr },
            { "browser_close", { { "id", "t" } }, nullptr },
            { "browser_close_all", Json::object(), nullptr },
        };
        for (const auto& c : cases) {
            auto r = call(c.command, c.args);
            if (c.error) {
                ASSERT_FALSE(r) << c.command << " " << c.args.dump();
                EXPECT_EQ(r.error().message, c.error) << c.command << " " << c.args.dump();
            } else {
                ASSERT_TRUE(r) << c.command << ": " << r.error().message;
                EXPECT_TRUE(r->is_null()) << c.command;
            }
        }
    }

    // A window layer whose one tile answers a mute request at once, or never.
    class MutingDesktop : public RecordingDesktop {
    public:
        explicit MutingDesktop(bool answers)
            : m_answers(answers)
        {
        }
        bool tile_exists(const std::string& label) override { return label == "browser-t"; }
        Result<void> mute_tile(const std::string&, bool muted, std::function<void(bool)> reply) override
        {
            if (m_answers)
                reply(muted);
            else
                m_kept.push_back(std::move(reply)); // answered never, and dropped only at the end
            return {};
        }

    private:
        bool m_answers;
        std::vector<std::function<void(bool)>> m_kept;
    };

    TEST(BrowserMute, AnswersTheStateOrGivesUpAfterItsLimit)
    {
        struct Case {
            bool answers;
            bool muted;
            const char* error; // nullptr: answers `muted`
        } cases[] = {
            { true, true, nullptr },
            { true, false, nullptr },
            { false, true, "the webview did not answer" },
        };
        for (const auto& c : cases) {
            App app;
            app.desktop = std::make_shared<MutingDesktop>(c.answers);
            register_assistant_commands(app.commands);
            app.timings.get<browser::BrowserTiming>().mute_wait = std::chrono::milliseconds(200);
            auto r = invoke_blocking(app, "browser_mute", { { "id", "t" }, { "muted", c.muted } });
            if (c.error) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().message, c.error);
            } else {
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_EQ(*r, c.muted);
            }
        }
    }

} // namespace
} // namespace qv::test
