#include "core/encode.hpp"
#include "voice/speech.hpp"
#include "voice_fixture.hpp"

namespace qv::test {
namespace {

    using fake::Request;
    using fake::Response;

    class SpeechTest : public VoiceFixture { };

    TEST_F(SpeechTest, SpeakSendsTrimmedVoiceAndAnswersBase64)
    {
        std::string mp3 = std::string("ID3\x00\x01\xff", 6) + "audio";
        server.on("POST", "/api/voice/speak", [&](const Request&) { return Response::text(mp3, 200, "audio/mpeg"); });

        struct Case {
            Json args;
            Json sent;
        };
        const Case cases[] = {
            { { { "text", "hello" }, { "voice", "  nova \t" } }, { { "text", "hello" }, { "voice", "nova" } } },
            { { { "text", " keep  " }, { "voice", "   " } }, { { "text", " keep  " } } },
            { { { "text", "x" }, { "voice", nullptr } }, { { "text", "x" } } },
            { { { "text", "" } }, { { "text", "" } } },
        };
        for (const auto& c : cases) {
            server.clear_requests();
            EXPECT_EQ(value_of("voice_speak", c.args), base64_encode(mp3)) << c.args.dump();
            auto reqs = server.requests_to("/api/voice/speak");
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0].json(), c.sent) << c.args.dump();
            EXPECT_EQ(reqs[0].header("user-agent").value_or(""), "Quorvane/" QV_VERSION);
            EXPECT_EQ(reqs[0].header("content-type").value_or(""), "application/json");
        }
    }

    TEST_F(SpeechTest, SpeakEmptyBodyAndRefusal)
    {
        server.on("POST", "/api/voice/speak", [](const Request&) { return Response::text("", 200, "audio/mpeg"); });
        EXPECT_EQ(value_of("voice_speak", { { "text", "hi" } }), "");
        server.reply(
            "POST", "/api/voice/speak", { { "error", "no credits" }, { "blockers", { "plan", 3, "quota" } } }, 401);
        EXPECT_EQ(error_of("voice_speak", { { "text", "hi" } }), "HTTP 401: no credits \u2014 plan; quota");
    }

    TEST_F(SpeechTest, TranscribeSendsTheRawClipAndReadsOnlyAStringText)
    {
        Json reply;
        server.on("POST", "/api/voice/transcribe", [&](const Request&) { return Response::json(reply); });
        const std::pair<Json, std::string> cases[] = {
            { Json::object(), "" },
            { { { "text", nullptr } }, "" },
            { { { "text", 5 } }, "" },
            { Json::array({ "text" }), "" },
            { { { "text", "turn it up" }, { "lang", "en" } }, "turn it up" },
        };
        for (const auto& [r, want] : cases) {
            reply = r;
            EXPECT_EQ(value_of("voice_transcribe", { { "audio", { 0, 26, 69, 223, 255 } } }), want) << r.dump();
        }
        auto reqs = server.requests_to("/api/voice/transcribe");
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(reqs[0].body, std::string("\x00\x1a\x45\xdf\xff", 5));
        EXPECT_EQ(reqs[0].header("content-type").value_or(""), "audio/webm");
        EXPECT_EQ(reqs[0].header("user-agent").value_or(""), "Quorvane/" QV_VERSION);

        server.on("POST", "/api/voice/transcribe", [](const Request&) { return Response::text("not json"); });
        EXPECT_EQ(error_of("voice_transcribe", { { "audio", Json::array() } }), "error decoding response body");
        EXPECT_NE(error_of("voice_transcribe", { { "audio", { 256 } } }).find("invalid args"), std::string::npos);
    }

    TEST_F(SpeechTest, KeysPassThroughWithoutOurUserAgent)
    {
        Json keys = { { "transcribe", true }, { "speak", false }, { "picovoiceKey", "pv-123" }, { "extra", { 1, 2 } } };
        server.reply("GET", "/api/voice/keys", keys);
        EXPECT_EQ(Json(value_of("voice_keys")), keys);
        auto reqs = server.requests_to("/api/voice/keys");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_NE(reqs[0].header("user-agent").value_or(""), "Quorvane/" QV_VERSION);
    }

    TEST_F(SpeechTest, WithoutATokenNothingIsSent)
    {
        clear_token();
        EXPECT_EQ(error_of("voice_speak", { { "text", "hi" } }), "not authenticated");
        EXPECT_EQ(error_of("voice_transcribe", { { "audio", { 1 } } }), "not authenticated");
        EXPECT_EQ(error_of("voice_keys"), "not authenticated");
        EXPECT_TRUE(server.requests().empty());
    }

} // namespace
} // namespace qv::test
