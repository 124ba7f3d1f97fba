// The assistant's state commands against the fake platform: exact bodies, replies passed on
// unchanged, refusals passed back as the platform worded them.
#include "fakeplatform/fake_platform.hpp"
#include "fakeplatform/platform_model.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "support/command_calls.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

    using fake::Request;
    using fake::Response;

    class AssistantStateTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            app.desktop = std::make_shared<RecordingDesktop>();
            register_assistant_commands(app.commands);
            use_platform(server);
        }
        void TearDown() override { clear_token(); }

        CommandResult call(const std::string& command, const OrderedJson& payload = OrderedJson::object())
        {
            return invoke_blocking(app, command, payload);
        }
        std::string error_of(const std::string& command, const Json& payload = Json::object())
        {
            return test::error_text(call(command, payload));
        }

        fake::FakePlatform server;
        App app;
    };

    TEST_F(AssistantStateTest, EveryPostSendsExactlyItsBodyAndAnswersTheReply)
    {
        struct Case {
            const char* command;
            OrderedJson args;
            const char* path;
            const char* raw_body;
        };
        const Case cases[] = {
            { "velu_start", OrderedJson::object(), "/api/velu/start", "{}" },
            { "velu_say", { { "text", "hi \u00e9" } }, "/api/velu/say", "{\"text\":\"hi \u00e9\"}" },
            { "velu_stage", { { "target", "tile-1" } }, "/api/velu/stage", "{\"target\":\"tile-1\"}" },
            { "velu_stage", OrderedJson::object(), "/api/velu/stage", "{\"target\":null}" },
            { "velu_stage", { { "target", nullptr } }, "/api/velu/stage", "{\"target\":null}" },
            { "velu_focus", { { "targets", { "a", "b" } } }, "/api/velu/focus", "{\"targets\":[\"a\",\"b\"]}" },
            { "velu_focus", OrderedJson::object(), "/api/velu/focus", "{\"targets\":[]}" },
            { "velu_focus", { { "targets", nullptr } }, "/api/velu/focus", "{\"targets\":[]}" },
            { "velu_view", { { "view", "grid" } }, "/api/velu/view", "{\"view\":\"grid\"}" },
            { "velu_memory", { { "memory", "likes tea" } }, "/api/velu/memory", "{\"memory\":\"likes tea\"}" },
            { "velu_artifact_close", { { "id", "art 1" } }, "/api/velu/artifact/close", "{\"id\":\"art 1\"}" },
            { "velu_dictating", { { "device", "pc" }, { "active", true } }, "/api/velu/dictating",
                "{\"active\":true,\"device\":\"pc\"}" },
            { "velu_tiles", { { "tiles", nullptr }, { "device", "d" }, { "client", "c" } }, "/api/velu/tiles",
                "{\"client\":\"c\",\"device\":\"d\",\"tiles\":null}" },
            { "velu_tiles",
                { { "tiles", { { { "z", 1 }, { "a", { true } } } } }, { "device", "d" }, { "client", "c" } },
                "/api/velu/tiles", "{\"client\":\"c\",\"device\":\"d\",\"tiles\":[{\"z\":1,\"a\":[true]}]}" },
        };
        Json reply = { { "live", true }, { "tiles", { 1, "x", nullptr } } };
        server.on("POST", "/api/velu/*", [&](const Request&) { return Response::json(reply); });
        for (const auto& c : cases) {
            server.clear_requests();
            auto r = call(c.command, c.args);
            ASSERT_TRUE(r) << c.command << ": " << r.error().message;
            EXPECT_EQ(Json(*r), reply) << c.command;
            auto reqs = server.requests();
            ASSERT_EQ(reqs.size(), 1u) << c.command;
            EXPECT_EQ(reqs[0].method, "POST");
            EXPECT_EQ(reqs[0].target, c.path);
            EXPECT_EQ(reqs[0].body, c.raw_body) << c.command;
            EXPECT_EQ(reqs[0].header("content-type").value_or(""), "application/json");
            EXPECT_EQ(reqs[0].header("authorization").value_or(""), "Bearer " + server.token());
            EXPECT_NE(reqs[0].header("user-agent").value_or(""), "Quorvane/" QV_VERSION);
        }
    }

    TEST_F(AssistantStateTest, VideoPositionSendsSecondsAsANumberBeforeTheId)
    {
        server.reply("POST", "/api/velu/video/position", Json::object());
        for (Json seconds : { Json(12), Json(7.25) }) {
            server.clear_requests();
            ASSERT_TRUE(call("velu_video_position", { { "videoId", "abc" }, { "seconds", seconds } }));
            auto reqs = server.requests_to("/api/velu/video/position");
            ASSERT_EQ(reqs.size(), 1u);
            Json sent = reqs[0].json();
            EXPECT_TRUE(sent["seconds"].is_number());
            EXPECT_DOUBLE_EQ(sent["seconds"].get<double>(), seconds.get<double>());
            EXPECT_LT(reqs[0].body.find("seconds"), reqs[0].body.find("videoId"));
        }
    }

    TEST_F(AssistantStateTest, EmptyOrBrokenPostRepliesAreOkButAStateThatIsNotJsonFails)
    {
        server.on("POST", "/api/velu/start", [](const Request&) { return Response::text("", 204); });
        server.on("POST", "/api/velu/say", [](const Request&) { return Response::text("<html>", 200, "text/html"); });
        EXPECT_EQ(Json(*call("velu_start")), Json({ { "ok", true } }));
        EXPECT_EQ(Json(*call("velu_say", { { "text", "x" } })), Json({ { "ok", true } }));

        server.on("GET", "/api/velu/state", [](const Request&) { return Response::text("not json"); });
        EXPECT_FALSE(error_of("velu_state").empty());
        EXPECT_EQ(error_of("velu_state").find("succeeded"), std::string::npos);
    }

    TEST_F(AssistantStateTest, RefusalsComeBackAsThePlatformWordedThem)
    {
        server.reply("GET", "/api/velu/state", { { "error", "busy" } }, 500);
        server.reply(
            "POST", "/api/velu/focus", { { "error", "no canvas" }, { "blockers", { "plan", 4, "seat" } } }, 409);
        server.on("POST", "/api/velu/view", [](const Request&) { return Response::text("gateway down", 502); });
        EXPECT_EQ(error_of("velu_state"), "HTTP 500: busy");
        EXPECT_EQ(error_of("velu_focus"), "HTTP 409: no canvas \u2014 plan; seat");
        EXPECT_EQ(error_of("velu_view", { { "view", "v" } }), "HTTP 502: gateway down");
    }

    TEST_F(AssistantStateTest, WithoutATokenOrArgumentsNothingIsSent)
    {
        EXPECT_NE(error_of("velu_tiles", { { "device", "d" }, { "client", "c" } }).find("tiles"), std::string::npos);
        EXPECT_NE(error_of("velu_dictating", { { "active", "yes" }, { "device", "d" } }), "");
        clear_token();
        for (const char* command : { "velu_state", "velu_start", "velu_stage", "velu_focus" })
            EXPECT_EQ(error_of(command), "not authenticated") << command;
        EXPECT_TRUE(server.requests().empty());
    }

    // The stateful model the page tests use: what the commands send changes the state read back.
    TEST_F(AssistantStateTest, TheStateModelFollowsTheCommands)
    {
        fake::PlatformModel model;
        model.install(server);
        ASSERT_TRUE(call("velu_start"));
        ASSERT_TRUE(call("velu_stage", { { "target", "t1" } }));
        ASSERT_TRUE(call("velu_focus", { { "targets", { "t1", "t2" } } }));
        auto state = call("velu_state");
        ASSERT_TRUE(state) << state.error().message;
        Json s = *state;
        EXPECT_EQ(s["live"], true);
        EXPECT_EQ(s["stage"], "t1");
        EXPECT_EQ(s["focus"], Json({ "t1", "t2" }));
    }

} // namespace
} // namespace qv::test
