#include "voice_fixture.hpp"

namespace qv::test {
namespace {

    class FixedAnswersTest : public VoiceFixture { };

    TEST_F(FixedAnswersTest, EveryCommandAnswersItsFixedValueTwice)
    {
        struct Case {
            const char* command;
            Json args;
            OrderedJson answer;
        };
        const Case cases[] = {
            { "voice_duck", Json::object(), nullptr },
            { "voice_unduck", Json::object(), nullptr },
            { "voice_keep_music", { { "on", true } }, nullptr },
            { "voice_keep_music", { { "on", false } }, nullptr },
            { "voice_stop", Json::object(), nullptr },
            { "voice_route", Json::object(), "speakers" },
            { "voice_outputs", Json::object(), "choice=auto;active=speakers;outputs=auto:Automatic" },
            { "voice_set_output", { { "id", "bt-1" } }, "" },
            { "mic_permission", Json::object(), "granted" },
            { "request_mic_permission", Json::object(), "granted" },
            { "voice_background_start", Json::object(), nullptr },
            { "voice_background_stop", Json::object(), nullptr },
            { "voice_background_state", Json::object(), "running=0;notifications=granted;battery=exempt;why=" },
            { "audio_library", Json::object(),
                OrderedJson { { "tracks", OrderedJson::array() }, { "truncated", false } } },
            { "audio_permission", Json::object(), "granted" },
            { "audio_request_permission", Json::object(), "granted" },
        };
        for (int round = 0; round < 2; ++round)
            for (const auto& c : cases) {
                auto r = call(c.command, c.args);
                ASSERT_TRUE(r) << c.command << ": " << r.error().message;
                EXPECT_EQ(r->dump(), c.answer.dump()) << c.command;
            }
        EXPECT_EQ(value_of("voice_route"), "speakers"); // after voice_set_output, still the speakers
    }

    TEST_F(FixedAnswersTest, RejectionsComeAfterTheArgumentsAreChecked)
    {
        const std::string play = "native voice playback is an Android route";
        EXPECT_EQ(error_of("voice_play", { { "b64", "AAAA" } }), play);
        EXPECT_EQ(error_of("voice_play", { { "b64", "AAAA" }, { "boostMb", 3 } }), play);
        EXPECT_EQ(error_of("voice_play", { { "b64", "AAAA" }, { "boostMb", nullptr } }), play);
        EXPECT_EQ(error_of("voice_background_fix", { { "what", "battery" } }),
            "battery and notification settings are Android screens");

        const std::pair<const char*, Json> refused[] = {
            { "voice_play", Json::object() },
            { "voice_play", { { "b64", "AAAA" }, { "boostMb", 1.5 } } },
            { "voice_keep_music", Json::object() },
            { "voice_set_output", Json::object() },
            { "voice_background_fix", { { "what", 1 } } },
        };
        for (const auto& [command, args] : refused) {
            std::string err = error_of(command, args);
            EXPECT_EQ(err.rfind("invalid args", 0), 0u) << command << " " << args.dump() << ": " << err;
        }
    }

} // namespace
} // namespace qv::test
