// Starting, listing, probing and stopping coach engines with the fake tool.
#include "coach_fixture.hpp"

#include "agents/agent_discovery.hpp"
#include "agents/trust.hpp"
#include "coach/briefing.hpp"
#include "core/fs.hpp"
#include "shell/exit.hpp"

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

class Sessions : public CoachTest { };

std::vector<std::string> fixed_tail(const std::string& prompt)
{
    return { "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--include-partial-messages",
        "--verbose", "--append-system-prompt", prompt, "--disallowed-tools",
        "Bash,Read,Write,Edit,WebFetch,WebSearch,Task" };
}

} // namespace

TEST(EngineCommandLine, ModelAndPromptRules)
{
    klyme::CliCommand cli { "/opt/tool/claude", { "--lead" }, false };
    struct Case {
        std::string model, prompt;
        std::vector<std::string> expected_middle; // between the leading and the fixed arguments
        std::string expected_prompt;
    };
    const std::string def = klyme::kDefaultSystemPrompt;
    std::vector<Case> cases {
        { "", "", {}, def },
        { "   ", " \t\n ", {}, def },
        { "  opus  ", "  Be brief.\nReally.  ", { "--model", "opus" }, "  Be brief.\nReally.  " },
        { "sonnet", "x", { "--model", "sonnet" }, "x" },
    };
    for (auto& c : cases) {
        auto argv = klyme::engine_command_line(cli, c.model, c.prompt);
        std::vector<std::string> expected { "/opt/tool/claude", "--lead", "-p" };
        expected.insert(expected.end(), c.expected_middle.begin(), c.expected_middle.end());
        auto tail = fixed_tail(c.expected_prompt);
        expected.insert(expected.end(), tail.begin() + 1, tail.end());
        EXPECT_EQ(argv, expected) << c.model << "|" << c.prompt;
    }
    EXPECT_EQ(std::string(klyme::kDefaultSystemPrompt).size(), 204u);
}

TEST_F(Sessions, StartTalkListAndStop)
{
    ASSERT_TRUE(start("coach-a", { "", "  haiku ", "Speak softly." }));
    EXPECT_EQ(states("coach-a"), std::vector<std::string>({ "idle" }));
    EXPECT_EQ(klyme::running_coaches(app.klyme), std::vector<std::string>({ "coach-a" }));

    // The engine runs in the coach folder, marked trusted, with exactly the documented arguments.
    auto folder = klyme::coach_folder();
    EXPECT_EQ(folder, root / "data" / "klyme-overlay" / "coach");
    auto reply = send("coach-a", "hello");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, "Hello, world");
    EXPECT_EQ(log_entries("cwd="), std::vector<std::string>({ folder.string() }));
    std::vector<std::string> args { "-p", "--model", "haiku" };
    auto tail = fixed_tail("Speak softly.");
    args.insert(args.end(), tail.begin() + 1, tail.end());
    EXPECT_EQ(log_entries("arg="), args);
    auto settings = read_file(root / "claude-config" / ".claude.json");
    ASSERT_TRUE(settings);
    auto doc = Json::parse(*settings);
    EXPECT_EQ(doc["projects"][folder.string()]["hasTrustDialogAccepted"], true);

    EXPECT_EQ(deltas("coach-a"), std::vector<std::string>({ "Hello", ", ", "world" }));
    EXPECT_EQ(states("coach-a"), std::vector<std::string>({ "idle", "thinking", "idle" }));
    auto all = events();
    EXPECT_EQ(all.back().event, "klyme-state"); // the final state comes after the last piece

    auto pids = engine_pids();
    ASSERT_EQ(pids.size(), 1u);
    klyme::stop_coach(app, app.klyme, "coach-a");
    EXPECT_FALSE(process_alive(pids[0]));
    EXPECT_TRUE(klyme::running_coaches(app.klyme).empty());
    EXPECT_EQ(states("coach-a").back(), "stopped");
    EXPECT_TRUE(app.klyme.sessions.with([](auto& m) { return m.empty(); }));

    // Stopping what never started still answers and says so.
    klyme::stop_coach(app, app.klyme, "never");
    EXPECT_EQ(states("never"), std::vector<std::string>({ "stopped" }));
    EXPECT_EQ(events().back().payload.dump(), R"({"id":"never","state":"stopped"})");
}

TEST_F(Sessions, RestartEndsTheFirstEngineFirst)
{
    ASSERT_TRUE(start("c"));
    ASSERT_TRUE(wait_for_engines(1));
    ASSERT_TRUE(start("c"));
    ASSERT_TRUE(wait_for_engines(2));
    auto pids = engine_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_FALSE(process_alive(pids[0]));
    EXPECT_TRUE(process_alive(pids[1]));
    EXPECT_EQ(app.klyme.sessions.with([](auto& m) { return m.size(); }), 1u);
    EXPECT_EQ(klyme::running_coaches(app.klyme), std::vector<std::string>({ "c" }));

    // Ids sort by bytes; one whose engine died on its own is still listed.
    ASSERT_TRUE(start(""));
    // Engines log their pid once running: wait for this one's, so that B's comes last.
    ASSERT_TRUE(wait_for_engines(3));
    ::setenv("FAKE_CLAUDE_MODE", "exit", 1);
    ASSERT_TRUE(start("B"));
    ::unsetenv("FAKE_CLAUDE_MODE");
    ASSERT_TRUE(wait_for_engines(4));
    auto b_pid = engine_pids().back();
    ASSERT_TRUE(wait_process_gone(b_pid, 10s));
    EXPECT_EQ(klyme::running_coaches(app.klyme), std::vector<std::string>({ "", "B", "c" }));
    // Its turn explains the exit with what the engine said on standard error.
    auto r = send("B", "hi");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The coach exited before answering: fatal: no credentials");
    EXPECT_EQ(send("B", "again").error().message, "This coach is not running.");
}

TEST_F(Sessions, FailedStartsLeaveAnEntryWithoutEngine)
{
    // No tool anywhere: the start reports the system's reason.
    set_env("PATH", (root / "empty").string());
    local::reset_claude_cache();
    auto r = start("x");
    ASSERT_FALSE(r);
    const std::string expected
        = "Couldn't start claude: No such file or directory (os error 2). Install Claude Code, or set its path.";
    EXPECT_EQ(r.error().message, expected);
    EXPECT_EQ(states("x"), std::vector<std::string>({ "error: " + expected }));
    EXPECT_TRUE(klyme::running_coaches(app.klyme).empty());
    EXPECT_EQ(send("x", "hi").error().message, "This coach is not running.");
    EXPECT_EQ(app.klyme.sessions.with([](auto& m) { return m.size(); }), 1u);
    klyme::stop_coach(app, app.klyme, "x");
    EXPECT_EQ(app.klyme.sessions.with([](auto& m) { return m.size(); }), 0u);

    // Settings that cannot be written end the start before any engine runs.
    set_env("CLAUDE_CONFIG_DIR", "/proc/no-such/dir");
    local::reset_claude_cache();
    auto r2 = start("y");
    ASSERT_FALSE(r2);
    EXPECT_FALSE(r2.error().message.empty());
    EXPECT_EQ(states("y"), std::vector<std::string>({ "error: " + r2.error().message }));
    EXPECT_TRUE(engine_pids().empty());
}

TEST_F(Sessions, ProbeAnswersTheVersionOrTheToolsComplaint)
{
    auto v = probe(std::nullopt);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, "2.0.14 (Claude Code)");

    // A path sent by a page never chooses the program.
    auto p = probe(std::string("/bin/false"));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p, "2.0.14 (Claude Code)");

    ::setenv("FAKE_CLAUDE_VERSION_EXIT", "1", 1);
    auto quiet = probe(std::nullopt);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().message, "");
    ::setenv("FAKE_CLAUDE_VERSION_ERR", "  not signed in  ", 1);
    auto told = probe(std::nullopt);
    ASSERT_FALSE(told);
    EXPECT_EQ(told.error().message, "not signed in");
    ::unsetenv("FAKE_CLAUDE_VERSION_EXIT");
    ::unsetenv("FAKE_CLAUDE_VERSION_ERR");

    set_env("PATH", (root / "empty").string());
    local::reset_claude_cache();
    auto none = probe(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message,
        "Couldn't run claude: No such file or directory (os error 2). Install Claude Code, or set its path.");
}

TEST_F(Sessions, ExitEndsEveryEngineGroupWithoutWaitingForATurn)
{
    timing().silence_limit = 60s; // a turn that would hold its lock for a minute
    ASSERT_TRUE(start("quiet"));
    ASSERT_TRUE(start("other"));
    std::optional<Result<std::string>> turn;
    std::jthread t([&] { turn = send("quiet", "cue:silence"); });
    // The engine has gone quiet once its background child is written down.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (helper_pids().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    if (helper_pids().size() != 1u) {
        klyme::stop_coach(app, app.klyme, "quiet"); // ends the turn, so its thread can be joined
        t.join();
        FAIL() << "the engine's background children: " << helper_pids().size();
    }
    // The other engine writes itself down once running, on its own time.
    ASSERT_TRUE(wait_for_engines(2));
    auto engines = engine_pids();
    ASSERT_EQ(engines.size(), 2u);

    auto began = std::chrono::steady_clock::now();
    on_exit(app); // the shell's real exit steps (signed out: no goodbye)
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, 5s);
    t.join();
    for (pid_t p : engines)
        EXPECT_TRUE(wait_process_gone(p, 5s)) << p;
    EXPECT_TRUE(wait_process_gone(helper_pids()[0], 5s)) << "the engine's own child must end with it";
    EXPECT_TRUE(app.klyme.sessions.with([](auto& m) { return m.empty(); }));
    ASSERT_TRUE(turn.has_value());
    ASSERT_FALSE(*turn);
    EXPECT_EQ(turn->error().message, "The coach was stopped.");
    for (auto& e : events())
        EXPECT_NE(e.payload.value("state", ""), "stopped"); // the exit emits nothing
}

// A stop, and a new start of the same coach, end the engine at once although a turn waits on it
// in silence: the turn answers that the coach was stopped (not after its silence limit), the
// engine's whole group ends, and the coach is listed as running until its engine has ended.
TEST_F(Sessions, StopAndRestartEndASilentTurnsEngineAtOnce)
{
    timing().silence_limit = 60s; // what the turn would otherwise wait
    struct Door {
        const char* name;
        std::function<void(std::function<void()> done)> act;
        std::vector<std::string> running_after;
        std::vector<std::string> last_states;
    };
    const Door doors[] = {
        { "stop", [&](auto done) { klyme::stop_coach_async(app, app.klyme, "c", std::move(done)); }, {},
            { "error: The coach was stopped.", "stopped" } },
        { "restart",
            [&](auto done) {
                klyme::start_coach_async(app, app.klyme, "c", {}, [done](Result<void> r) {
                    EXPECT_TRUE(r) << r.error().message;
                    done();
                });
            },
            { "c" }, { "error: The coach was stopped.", "idle" } },
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        std::size_t engines = engine_pids().size() + 1, helpers = helper_pids().size() + 1;
        ASSERT_TRUE(start("c"));
        ASSERT_TRUE(wait_for_engines(engines));
        pid_t engine = engine_pids().back();
        std::optional<Result<std::string>> turn;
        std::jthread t([&] { turn = send("c", "cue:silence"); });
        auto until = std::chrono::steady_clock::now() + 20s;
        while (helper_pids().size() < helpers && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        if (helper_pids().size() != helpers) {
            klyme::stop_coach(app, app.klyme, "c"); // ends the turn, so its thread can be joined
            t.join();
            FAIL() << "background children: " << helper_pids().size() << ", expected " << helpers;
        }
        pid_t helper = helper_pids().back();

        std::promise<void> ended;
        auto answered = ended.get_future();
        door.act([&] { ended.set_value(); });
        // Listed for as long as the engine runs: an empty list means it has ended.
        do {
            bool listed = !klyme::running_coaches(app.klyme).empty();
            bool alive = process_alive(engine);
            if (!listed) {
                EXPECT_FALSE(alive) << "no longer listed while its engine runs";
            }
        } while (answered.wait_for(1ms) != std::future_status::ready);
        t.join();
        ASSERT_TRUE(turn.has_value());
        ASSERT_FALSE(*turn);
        EXPECT_EQ(turn->error().message, "The coach was stopped.");
        EXPECT_FALSE(process_alive(engine));
        EXPECT_TRUE(wait_process_gone(helper, 5s)) << "the engine's own child must end with it";
        EXPECT_EQ(klyme::running_coaches(app.klyme), door.running_after);
        auto st = states("c");
        ASSERT_GE(st.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(st.end() - 2, st.end()), door.last_states);
        klyme::stop_coach(app, app.klyme, "c");
        clear_events();
    }
}

TEST_F(Sessions, NoEngineInheritsAnotherEnginesPipes)
{
    auto pipes_of = [](pid_t pid, bool only_std) {
        std::set<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            if (only_std && std::stoi(e.path().filename().string()) > 2)
                continue;
            auto target = fs::read_symlink(e.path(), ec);
            if (!ec && target.string().rfind("pipe:", 0) == 0)
                out.insert(target.string());
        }
        return out;
    };
    ASSERT_TRUE(start("one"));
    ASSERT_TRUE(wait_for_engines(1));
    ASSERT_TRUE(start("two"));
    ASSERT_TRUE(wait_for_engines(2));
    auto pids = engine_pids();
    auto first = pipes_of(pids[0], true);
    ASSERT_EQ(first.size(), 3u);
    for (auto& p : pipes_of(pids[1], false))
        EXPECT_EQ(first.count(p), 0u) << p << " of the first engine reached the second";
}
