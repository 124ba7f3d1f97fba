#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"
#include "shell/exit.hpp"
#include "shell/token.hpp"
#include "support/platform_env.hpp"
#include "temp_home.hpp"

#include <chrono>

using namespace qv;

namespace {

class ExitHandling : public qv::test::TempDataHome {
protected:
    void SetUp() override
    {
        TempDataHome::SetUp();
        qv::test::use_platform(platform);
        app.local.client_id.set("client-7");
        // A coach that must be stopped whatever happens to the goodbye, through an exit step as
        // the coach module adds one when its first coach starts.
        app.klyme.sessions.with([](auto& s) { s["coach-1"] = nullptr; });
        app.exit_steps.with(
            [](auto& steps) { steps.push_back([](App& a) { a.klyme.sessions.with([](auto& s) { s.clear(); }); }); });
        app.timings.get<ExitTiming>().bye_timeout = std::chrono::milliseconds(3'000);
    }
    void TearDown() override
    {
        delete_api_token();
        TempDataHome::TearDown();
    }
    bool coaches_stopped()
    {
        return app.klyme.sessions.with([](auto& s) { return s.empty(); });
    }

    fake::FakePlatform platform;
    App app;
};

} // namespace

TEST_F(ExitHandling, SaysGoodbyeWhenNoLocalSessionRuns)
{
    on_exit(app);
    auto reqs = platform.requests_to("/api/clients/bye");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + platform.token());
    EXPECT_EQ(reqs[0].json(), Json({ { "clientId", "client-7" } }));
    EXPECT_TRUE(coaches_stopped());
}

TEST_F(ExitHandling, NoGoodbyeWhileASessionLivesOnOrWhenSignedOut)
{
    app.local.sessions.with([](auto& s) { s["sess-1"] = nullptr; });
    on_exit(app);
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_TRUE(coaches_stopped());

    app.local.sessions.with([](auto& s) { s.clear(); });
    app.klyme.sessions.with([](auto& s) { s["coach-2"] = nullptr; });
    ASSERT_TRUE(delete_api_token());
    on_exit(app);
    EXPECT_TRUE(platform.requests().empty());
    EXPECT_TRUE(coaches_stopped());
}

TEST_F(ExitHandling, FailuresAndSlowPlatformsDoNotHoldTheExit)
{
    platform.on("POST", "/api/clients/bye", [](const fake::Request&) {
        return fake::Response::json({ { "error", "x" } }, 500);
    });
    on_exit(app);
    EXPECT_EQ(platform.requests_to("/api/clients/bye").size(), 1u);
    EXPECT_TRUE(coaches_stopped());

    platform.on("POST", "/api/clients/bye", [](const fake::Request&) {
        fake::Response r;
        r.hang = true;
        return r;
    });
    app.klyme.sessions.with([](auto& s) { s["coach-2"] = nullptr; });
    app.timings.get<ExitTiming>().bye_timeout = std::chrono::milliseconds(400);
    auto start = std::chrono::steady_clock::now();
    on_exit(app);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::milliseconds(2'500));
    EXPECT_TRUE(coaches_stopped());

    // Nobody listening at all.
    platform.stop();
    app.klyme.sessions.with([](auto& s) { s["coach-3"] = nullptr; });
    on_exit(app);
    EXPECT_TRUE(coaches_stopped());
}
