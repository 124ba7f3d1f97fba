// The host code run in a forked child with shortened time limits: idle retirement, retire
// requests, unanswered hooks and the session driver's prompt handling.
#include "host_fixture.hpp"
#include "hostproto/protocol.hpp"
#include "support/live_files.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace qv::ptyhost;
using namespace qv::hostproto;

namespace {

HostTiming quick()
{
    HostTiming t;
    t.monitor_tick = 50ms;
    // Only the retirement tests retire: a host started on a busy machine may wait longer than
    // a short limit for its first peer.
    t.idle_limit = 60s;
    t.hook_answer_wait = 400ms;
    t.shell_wait = 1500ms;
    t.earliest_typing = 200ms;
    t.agent_wait = 20000ms;
    t.agent_poll = 50ms;
    t.quiet_output = 3000ms; // the ready marker, not the quiet rule, should start the paste
    t.quiet_since_start = 8000ms;
    t.prompt_check = 500ms;
    t.prompt_poll = 50ms;
    t.prompt_retry_pause = 200ms;
    t.driver_paste_settle = 100ms;
    t.paste_settle = 100ms;
    t.no_prompt_tail = 3000ms;
    return t;
}

HostOptions quick_host(std::map<std::string, std::string> env = {})
{
    HostOptions o;
    o.timing = quick();
    o.env = std::move(env);
    return o;
}

// A host that retires after `idle` with no session and no launcher. A test whose peer must reach
// it first gives the peer a few seconds: process start and connection take that long on a
// loaded machine under the sanitizers.
HostOptions retiring_host(std::chrono::milliseconds idle)
{
    auto o = quick_host();
    o.timing->idle_limit = idle;
    return o;
}

int count_lines(const fs::path& log, const std::string& needle)
{
    int n = 0;
    for (auto& l : finished_lines(log))
        n += l.find(needle) != std::string::npos;
    return n;
}

// Waits until the log has n matching lines (or the limit passes); the count.
int wait_count(const fs::path& log, const std::string& needle, int n, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (count_lines(log, needle) < n && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    return count_lines(log, needle);
}

} // namespace

TEST(HostTiming, IdleHostRetiresDespiteAnOpenHookConnection)
{
    Host h(retiring_host(3s));
    Peer hook(h.port());
    hook.send(hook_hello_request(h.token()));
    ASSERT_TRUE(hook.next(2s));
    auto code = h.wait_exit(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(fs::exists(h.discovery()));
}

TEST(HostTiming, ConnectedLauncherKeepsTheHostAlive)
{
    Host h(retiring_host(3s));
    {
        Launcher l(h);
        EXPECT_FALSE(h.wait_exit(4500ms)); // half as long again as the idle limit
    }
    auto code = h.wait_exit(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
}

TEST(HostTiming, RetireRequestIsIgnoredWhileASessionRuns)
{
    Host h(quick_host());
    Launcher l(h);
    spawn_ready(l, "s1");
    l.peer.send(retire_request());
    EXPECT_FALSE(h.wait_exit(700ms));
    l.peer.send(kill_request("s1"));
    ASSERT_TRUE(l.peer.wait_type("gone", "s1"));
    l.peer.send(retire_request());
    auto code = h.wait_exit(5s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(fs::exists(h.discovery()));
}

TEST(HostTiming, HookNobodyAnswersGetsTheUnansweredText)
{
    Host h(quick_host());
    Launcher l(h);
    l.wait_registered();
    auto answer = send_hook(h, "s9", Json { { "kind", "done" }, { "outcome", "x" } });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, hook_answer(false, kHookUnansweredText));
    auto hook = l.peer.wait_type("hook", "s9");
    ASSERT_TRUE(hook);
    l.peer.send(hook_result_request((*hook)["id"], true, "too late"));
    l.peer.send(snapshot_request("none"));
    EXPECT_TRUE(l.peer.wait_type("snapshot", "none", 2s));
}

TEST(HostTiming, PromptIsPastedOnceWhenItArrivesAndThreeTimesWhenItNeverShows)
{
    auto log = fresh_dir("prompt") / "agent.log";
    Host h(quick_host({ { "FAKE_CLAUDE_LOG", log.string() } }));
    Launcher l(h);
    l.peer.send(spawn_request("p1", std::nullopt, std::nullopt, "Build  a Tiny game"));
    auto out = l.peer.wait_output("p1", "got: ", 10s);
    ASSERT_NE(out.find("got: \x1b[200~Build  a Tiny game\x1b[201~"), std::string::npos) << out;
    std::this_thread::sleep_for(1500ms); // longer than a check period and a pause
    EXPECT_EQ(count_lines(log, "Build  a Tiny game"), 1);

    l.peer.send(spawn_request("p2", std::nullopt, std::nullopt, "silent prompt"));
    EXPECT_EQ(wait_count(log, "silent prompt", 3, 20s), 3);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count_lines(log, "silent prompt"), 3); // no fourth try

    // White space only: pasted once, never looked for.
    l.peer.send(spawn_request("p3", std::nullopt, std::nullopt, " \t "));
    l.peer.wait_output("p3", "for shortcuts", 10s);
    EXPECT_EQ(wait_count(log, "line=\x1b[200~", 5, 10s), 5); // 1 + 3 + 1
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(count_lines(log, "line=\x1b[200~"), 5);
}

TEST(HostTiming, CursorQuestionIsAnsweredOnlyNearTheStart)
{
    {
        Host h(quick_host({ { "SHELL", fixtures_dir() + "/cursor-shell" } }));
        Launcher l(h);
        l.peer.send(spawn_request("c1", std::nullopt, std::nullopt, ""));
        auto out = l.peer.wait_output("c1", "cursor-answer:", 10s);
        EXPECT_NE(out.find("cursor-answer:[E[1;1R]"), std::string::npos) << out;
        // The start command is typed after the answer.
        EXPECT_NE(l.peer.wait_output("c1", "for shortcuts", 10s).find("for shortcuts"), std::string::npos);
    }
    {
        // Asked after 300 bytes of output: not answered (what the shell reads is the typed command).
        Host h(quick_host({ { "SHELL", fixtures_dir() + "/cursor-shell" }, { "CURSOR_PAD", "300" } }));
        Launcher l(h);
        l.peer.send(spawn_request("c1", std::nullopt, std::nullopt, ""));
        auto out = l.peer.wait_output("c1", "cursor-answer:", 10s);
        ASSERT_NE(out.find("cursor-answer:["), std::string::npos) << out;
        EXPECT_EQ(out.find("1;1R"), std::string::npos) << out;
    }
}

// A newer host started on the same path while an older one retires keeps its discovery file:
// started as the older one goes idle, and started inside the older one's moment between its look
// at the file (its own token) and the removal, which the second row widens to 2 s. A newer host
// that starts only after that moment on a slow machine makes the row weaker, never failing.
TEST(HostTiming, RetiringHostLeavesANewerHostsDiscoveryFileAlone)
{
    struct Row {
        const char* name;
        std::chrono::milliseconds retire_pause;
        bool retire_by_request;
    };
    for (const Row& row : { Row { "idle", 0ms, false }, Row { "inside the look", 2000ms, true } }) {
        SCOPED_TRACE(row.name);
        auto o = row.retire_by_request ? quick_host() : retiring_host(800ms);
        o.timing->retire_pause = row.retire_pause;
        Host old_host(o);
        std::optional<Launcher> asker;
        if (row.retire_by_request) {
            asker.emplace(old_host);
            asker->wait_registered();
            asker->peer.send(retire_request());
        }
        HostOptions n;
        n.discovery = old_host.discovery();
        Host newer(n);
        auto code = old_host.wait_exit(10s);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0);
        ASSERT_TRUE(fs::exists(newer.discovery()));
        Launcher l(newer);
        EXPECT_EQ(l.hello["type"], "hello");
    }
}

// The table of connections without the token, seen with every connection handed over at once
// (the kernel's wait for first bytes off): the real listener keeps silent ones to itself.
HostOptions table_host()
{
    HostOptions o = quick_host();
    o.timing->defer_accept = 0s;
    return o;
}

// A peer that never completes its token line is dropped at the first-line deadline, and no
// more than kMaxUnauthenticated such peers are held at once: a newcomer to a full table ends the
// oldest; a launcher is served afterwards.
TEST(HostTiming, UnauthenticatedConnectionsAreBoundedAndTimedOut)
{
    HostOptions o = table_host();
    o.timing->first_line = 800ms;
    Host h(o);
    std::vector<std::unique_ptr<Peer>> silent;
    for (std::size_t i = 0; i < kMaxUnauthenticated; ++i) {
        silent.push_back(std::make_unique<Peer>(h.port()));
        silent.back()->send_raw("{\"tok");
    }
    Peer extra(h.port());
    EXPECT_TRUE(silent[0]->closed_within(5s));
    auto start = std::chrono::steady_clock::now();
    for (auto& p : silent)
        EXPECT_TRUE(p->closed_within(5s));
    EXPECT_TRUE(extra.closed_within(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    Peer p(h.port());
    p.send(Json { { "token", h.token() } });
    auto hello = p.next(5s);
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["type"], "hello");
}

// Idle connections filling the table never keep out a peer that presents the token, however
// often they are renewed: each newcomer takes the place of the oldest one that has sent nothing,
// one that arrives while the table is full gets the shorter allowance, and a token line lets its
// peer in without waiting for room.
TEST(HostTiming, IdleConnectionsNeverKeepOutPeersWithTheToken)
{
    HostOptions o = table_host();
    o.timing->idle_limit = 600000ms;
    o.timing->first_line = 600000ms; // idle connections would otherwise stay for good
    o.timing->first_line_when_full = 300ms;
    Host h(o);
    auto still_open = [](Peer& p) {
        pollfd fd { p.fd(), POLLIN, 0 };
        return ::poll(&fd, 1, 0) == 0;
    };
    std::vector<std::unique_ptr<Peer>> idle;
    for (std::size_t i = 0; i < kMaxUnauthenticated; ++i)
        idle.push_back(std::make_unique<Peer>(h.port()));
    // The oldest has begun a line: it may be a slow peer with the token, so it is not the one to go.
    idle[0]->send_raw("{\"tok");

    // A newcomer to the full table takes the place of the oldest silent one, and goes after the
    // shorter allowance; the next one finds room and stays.
    Peer crowded(h.port());
    EXPECT_TRUE(idle[1]->closed_within(10s));
    EXPECT_TRUE(still_open(*idle[0]));
    EXPECT_TRUE(crowded.closed_within(30s));
    Peer refill(h.port());
    Peer renewed(h.port());
    EXPECT_TRUE(idle[2]->closed_within(10s));
    EXPECT_TRUE(renewed.closed_within(30s));
    EXPECT_TRUE(still_open(refill));
    EXPECT_TRUE(still_open(*idle[0]));
    for (std::size_t i = 3; i < idle.size(); ++i)
        if (!still_open(*idle[i]))
            ADD_FAILURE() << "idle connection " << i << " was ended although the table had room";

    std::unique_ptr<Launcher> launcher;
    EXPECT_NO_THROW(launcher = std::make_unique<Launcher>(h));
    Peer hook(h.port());
    hook.send(hook_hello_request(h.token()));
    auto greeting = hook.next(10s);
    ASSERT_TRUE(greeting);
    EXPECT_EQ((*greeting)["type"], "hook-hello");
}
