// Every platform request answered with a record or a list ends within its limit on the whole
// exchange, however the platform drips its answer, so a stalled platform never holds the command
// workers that every window shares.
#include "fixture.hpp"

#include "platform/signin.hpp"
#include "shell/registry.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

using namespace qv;
using qv::test::PlatformFixture;

namespace {

using std::chrono::milliseconds;

// The records' limits, shortened.
constexpr milliseconds kLimit { 400 };

struct RecordCommand {
    const char* cmd;
    Json payload;
    // What a dripped answer of success gives: true when the status alone decides (the command
    // succeeds), false when it needs the body (it fails with the client's body text).
    bool status_decides;
};

// Every command whose request has no limit named for it, with a valid payload.
const std::vector<RecordCommand>& record_commands()
{
    static const std::vector<RecordCommand> list = {
        { "me", Json::object(), false },
        { "get_stats", Json::object(), false },
        { "machine_start", Json::object(), false },
        { "machine_stop", Json::object(), false },
        { "model_catalog", Json::object(), false },
        { "get_model_settings", Json::object(), false },
        { "set_model_settings", { { "settings", Json::object() } }, false },
        { "agent_auth", { { "project", "p" } }, false },
        { "agent_login_status", { { "project", "p" } }, false },
        { "agent_login", { { "project", "p" }, { "provider", "codex" } }, false },
        { "agent_login_code", { { "project", "p" }, { "code", "c" } }, false },
        { "list_tasks", Json::object(), false },
        { "icon_task_status", { { "project", "p" } }, false },
        { "list_projects", Json::object(), false },
        { "project_detail", { { "project", "p" }, { "page", 1 }, { "limit", 10 } }, false },
        { "create_project", { { "name", "N" } }, true },
        { "update_project", { { "slug", "p" }, { "name", "N" } }, true },
        { "delete_project", { { "slug", "p" } }, true },
        { "dev_status", Json::object(), false },
        { "dev_sessions", Json::object(), false },
        { "portal_sso_url", Json::object(), false },
        { "save_token", { { "token", "test-token" } }, false },
        { "google_login_start", Json::object(), false },
        { "google_login_poll", Json::object(), false },
        { "console_state", { { "project", "p" } }, false },
        { "console_snapshot", { { "project", "p" }, { "sid", "s" } }, false },
        { "console_kill_session", { { "project", "p" }, { "session", "s" } }, true },
        { "console_kill_all", Json::object(), false },
        { "console_kill_project", { { "project", "p" } }, false },
    };
    return list;
}

// A byte every 50 ms: the answer is never silent for long and never done.
fake::Response drip() { return fake::Response::endless("x", milliseconds(50)); }

class ExchangeLimits : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        register_console_commands(app.commands);
        set_limit(kLimit);
    }

    // A call that must end by itself: one still waiting after a generous while fails the test,
    // and the platform stops so the call ends.
    CommandResult call_ending(const std::string& command, const Json& payload)
    {
        auto pending = std::async(std::launch::async, [&] { return call(command, payload); });
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " waited on the platform past its limit";
            server.stop();
        }
        return pending.get();
    }

    void set_limit(milliseconds limit)
    {
        PlatformTiming t;
        t.records = t.changes = limit;
        app.platform.set_timing(t);
    }

    void prepare(const std::string& cmd)
    {
        ASSERT_TRUE(store_api_token(server.token()));
        if (cmd == "google_login_poll")
            platform::pending_device_sign_in().set(platform::DeviceSignIn { "user", "device" });
    }
};

} // namespace

TEST_F(ExchangeLimits, ADrippingAnswerEndsAtTheLimit)
{
    // Which text a call ends with depends on whether the answer's first bytes reached the
    // program within the limit: the drip sends them at once, and the limit leaves a stall of the
    // whole process on a busy machine (both ends run in it) well inside it.
    set_limit(std::chrono::seconds(2));
    server.on(
        "*", "/*", [](const fake::Request&) { return drip(); }, true);
    for (const auto& c : record_commands()) {
        SCOPED_TRACE(c.cmd);
        prepare(c.cmd);
        auto r = call_ending(c.cmd, c.payload);
        if (c.status_decides)
            EXPECT_TRUE(r) << r.error().message;
        else
            EXPECT_TRUE(test::error_text(r).starts_with(
                "the platform did not send its whole answer within 2 seconds (" + server.base_url() + "/"))
                << test::error_text(r);
    }
}

TEST_F(ExchangeLimits, AnAnswerThatNeverStartsEndsAtTheLimit)
{
    server.on(
        "*", "/*",
        [](const fake::Request&) {
            fake::Response r;
            r.hang = true;
            return r;
        },
        true);
    const std::string sending = "the platform did not answer within 0.4 seconds (" + server.base_url() + "/api/";
    for (const auto& c : record_commands()) {
        SCOPED_TRACE(c.cmd);
        prepare(c.cmd);
        const auto error = test::error_text(call_ending(c.cmd, c.payload));
        EXPECT_TRUE(error.starts_with(sending)) << error;
    }
    // Whether the stored token still holds is asked the same way; the answer that never came
    // leaves it stored.
    auto state = call_ending("get_state", Json::object());
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->at("has_token"), true);
}

// A record of 300 MiB is never held nor passed on to the page: every command fails with the
// client's text once the announced length passes what an answer read whole may hold.
TEST_F(ExchangeLimits, AHugeRecordIsRefused)
{
    // The size decides here, not the clock: on a busy machine 8 MiB may take longer than 0.4 s.
    set_limit(std::chrono::seconds(60));
    const std::string mib(1 << 20, ' ');
    server.on(
        "*", "/*",
        [&](const fake::Request&) {
            auto r = fake::Response::text(mib, 200, "application/json");
            r.repeat = 300;
            return r;
        },
        true);
    const std::string refused = "response body larger than 8 MiB for url (" + server.base_url() + "/api/";
    for (const auto& c : record_commands()) {
        SCOPED_TRACE(c.cmd);
        prepare(c.cmd);
        EXPECT_TRUE(test::error_text(call_ending(c.cmd, c.payload)).starts_with(refused));
    }
}

// The canvas polls the task list every few seconds; a platform that drips holds each poll only
// until its limit, so the other commands of every window go on answering.
TEST_F(ExchangeLimits, StalledPollsLeaveWorkersForOtherCommands)
{
    server.on("GET", "/api/tasks", [](const fake::Request&) { return drip(); });
    server.reply("GET", "/api/me", Json { { "email", "a@b" } });
    // Long enough for the answer that does come to be read on a busy machine, while every poll is
    // still held.
    set_limit(std::chrono::seconds(5));

    constexpr int kPolls = 80; // more than the 64 workers
    std::mutex mutex;
    std::condition_variable done;
    int ended = 0;
    std::vector<std::string> outcomes;
    for (int i = 0; i < kPolls; ++i) {
        Invocation inv;
        inv.command = "list_tasks";
        dispatch(app, std::move(inv), [&](CommandResult r) {
            std::lock_guard lock(mutex);
            outcomes.push_back(test::error_text(r));
            ++ended;
            done.notify_all();
        });
    }
    auto me = call_ending("me", Json::object());
    ASSERT_TRUE(me) << me.error().message;
    EXPECT_EQ(*me, (Json { { "email", "a@b" } }));

    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return ended == kPolls; })) {
        ADD_FAILURE() << (kPolls - ended) << " polls never ended";
        lock.unlock();
        server.stop();
        lock.lock();
        done.wait(lock, [&] { return ended == kPolls; });
    }
    // Each ended at its limit, and says so (on a busy machine some are not even answered in time).
    for (const auto& outcome : outcomes)
        EXPECT_NE(outcome.find(" within 5 seconds"), std::string::npos) << outcome;
}
