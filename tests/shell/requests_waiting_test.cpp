// Requests waiting on the platform hold no command worker: a fan-out larger than the worker pool
// (the Library asks for every project's latest release at once) leaves local commands answering.
#include "fakeplatform/fake_platform.hpp"
#include "installs/install.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/registry.hpp"
#include "shell/token.hpp"
#include "temp_home.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace qv;
using namespace std::chrono_literals;

namespace {

class RequestsWaiting : public test::TempDataHome {
protected:
    void SetUp() override
    {
        TempDataHome::SetUp();
        app.desktop = std::make_shared<RecordingDesktop>();
        register_install_commands(app.commands);
        register_voice_commands(app.commands);
        Config cfg = default_config();
        cfg.base_url = platform.base_url();
        ASSERT_TRUE(save_config(cfg));
        ASSERT_TRUE(store_api_token(platform.token()));
        // Long enough that only the test ends the waits.
        app.timings.get<ReleaseTiming>().lookup = 10min;
        // Every lookup waits at the platform until the test opens the gate (or, should the test
        // fail before, a while later), then hears that the project has no release.
        platform.on("GET", "/api/projects/*", [this](const fake::Request&) {
            (void)gate.wait_for(180s);
            return fake::Response::json(Json { { "error", "no release" } }, 404);
        });
    }

    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    fake::FakePlatform platform;
    App app;
};

} // namespace

TEST_F(RequestsWaiting, LocalCommandsAnswerWhileTwoHundredReleaseLookupsWait)
{
    constexpr int kLookups = 200; // more than the worker pool has threads
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    int empty = 0; // answered null: no release
    for (int i = 0; i < kLookups; ++i) {
        Invocation inv;
        inv.command = "latest_release";
        inv.payload = OrderedJson { { "project", "p" + std::to_string(i) } };
        dispatch(app, std::move(inv), [&](CommandResult r) {
            std::lock_guard lock(m);
            ++answered;
            if (r && r->is_null())
                ++empty;
            cv.notify_all();
        });
    }
    // Every lookup reached the platform at once: none queued behind the others for a worker.
    ASSERT_TRUE(platform.wait_for_requests("/api/projects/*", kLookups, 120s));

    // All of them still wait; a local command answers now, not after them.
    auto route
        = std::async(std::launch::async, [&] { return invoke_blocking(app, "voice_route", OrderedJson::object()); });
    ASSERT_EQ(route.wait_for(60s), std::future_status::ready) << "a local command queued behind platform requests";
    auto result = route.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "speakers");
    {
        std::lock_guard lock(m);
        EXPECT_EQ(answered, 0);
    }

    // Once the platform answers, every lookup answers once, with what the platform said.
    open_gate.set_value();
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 120s, [&] { return answered == kLookups; })) << answered << " answered";
    EXPECT_EQ(empty, kLookups);
}
