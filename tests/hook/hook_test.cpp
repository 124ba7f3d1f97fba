// The hook client, run as the real executable against a stand-in terminal host.
#include "hook/hook_client.hpp"
#include "run_process.hpp"
#include "stand_in_host.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

using namespace qv;
using qv::test::ProcessResult;
using qv::test::StandInHost;

namespace {

const std::string kNotSession = "this is not an Tembrix local session — nothing was recorded\n";
const std::string kDoneUsage = "usage: velu-done \"<one line: what shipped, or why you stopped>\"\n";
const std::string kStatusUsage = "usage: tbx-status <EventName>\n";
const std::string kChecklistUsage = "usage: velu-checklist set \"step\" \"step\"… | done <n|text> | show\n";

using Env = std::map<std::string, std::optional<std::string>>;

Env no_session()
{
    return { { "TBX_HOOK_ADDR", std::nullopt }, { "TBX_HOOK_TOKEN", std::nullopt }, { "TBX_SID", std::nullopt } };
}

Env session(const std::string& addr, const std::string& token = "tok")
{
    return { { "TBX_HOOK_ADDR", addr }, { "TBX_HOOK_TOKEN", token }, { "TBX_SID", "S1" } };
}

ProcessResult run_hook_exe(const std::vector<std::string>& args, const Env& env, const std::string& input = "")
{
    qv::test::ProcessSpec spec;
    spec.argv = { QV_EXECUTABLE, "--hook" };
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env;
    spec.env["DISPLAY"] = std::nullopt; // the hook client must not need a display
    spec.env["WAYLAND_DISPLAY"] = std::nullopt;
    spec.stdin_data = input;
    return qv::test::run_process(spec);
}

} // namespace

TEST(HookClient, NamesAndArgumentErrorsNeedNoSession)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        { {}, "no such hook: \nthe hooks are done, build, status and checklist\n" },
        { { "DONE", "x" }, "no such hook: DONE\nthe hooks are done, build, status and checklist\n" },
        // The usage texts name the agents' commands; the hook a command reaches is named back.
        { { "velu-done", "x" },
            "no such hook: velu-done\nthe hooks are done, build, status and checklist: did you mean --hook done?\n" },
        { { "tbx-status", "Stop" },
            "no such hook: tbx-status\nthe hooks are done, build, status and checklist: did you mean --hook "
            "status?\n" },
        { { "velu-checklist", "show" },
            "no such hook: velu-checklist\nthe hooks are done, build, status and checklist: did you mean --hook "
            "checklist?\n" },
        { { "velu-", "x" }, "no such hook: velu-\nthe hooks are done, build, status and checklist\n" },
        { { "done" }, kDoneUsage },
        { { "done", "" }, kDoneUsage },
        { { "done", "   " }, kDoneUsage },
        { { "done", "\t\xE2\x80\x83" }, kDoneUsage }, // tab and em space: Unicode white space
        { { "status" }, kStatusUsage },
        { { "status", "" }, kStatusUsage },
        { { "checklist", "set" }, kChecklistUsage },
        { { "checklist", "done" }, kChecklistUsage },
        { { "checklist", "list", "a" }, kChecklistUsage },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto r = run_hook_exe(c.args, no_session());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(HookClient, PayloadsAndWireLines)
{
    StandInHost host;
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string payload; // compact, keys in ascending order
    };
    const std::string big = "{\"message\":\"" + std::string(70000, 'x') + "\"}";
    const Case cases[] = {
        { { "done", "  shipped the login page  " }, "", R"({"kind":"done","outcome":"  shipped the login page  "})" },
        { { "done", "shipped", "more", "words" }, "", R"({"kind":"done","outcome":"shipped"})" },
        { { "build" }, "", R"({"detail":"","event":"BuildDone","kind":"status"})" },
        { { "build", "start" }, "", R"({"detail":"","event":"BuildStart","kind":"status"})" },
        { { "build", "Start" }, "", R"({"detail":"","event":"BuildDone","kind":"status"})" },
        { { "build", "finished" }, "", R"({"detail":"","event":"BuildDone","kind":"status"})" },
        { { "build", "done", "all green" }, "", R"({"detail":"all green","event":"BuildDone","kind":"status"})" },
        { { "build", "start", "x", "y" }, "", R"({"detail":"x","event":"BuildStart","kind":"status"})" },
        { { "checklist" }, "", R"({"kind":"checklist"})" },
        { { "checklist", "show", "extra" }, "", R"({"kind":"checklist"})" },
        { { "checklist", "done", "3" }, "", R"({"kind":"checklist","step":"3"})" },
        { { "checklist", "set", "a", "b c" }, "", R"({"kind":"checklist","steps":["a","b c"]})" },
        { { "status", "Stop" }, R"({"message":"m","detail":"d"})", R"({"detail":"m","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, R"({"message":5,"detail":"d"})", R"({"detail":"","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, R"({"detail":"d"})", R"({"detail":"d","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, R"({"detail":7})", R"({"detail":"","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, "", R"({"detail":"","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, R"(["message"])", R"({"detail":"","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, "not json", R"({"detail":"","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, "{\"detail\":\"\xFF\"}", R"({"detail":"","event":"Stop","kind":"status"})" },
        { { "status", "Stop" }, big, R"({"detail":"","event":"Stop","kind":"status"})" }, // cut at 64 KiB
        { { "status", " " }, "", R"({"detail":"","event":" ","kind":"status"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + " / " + c.input.substr(0, 40));
        auto before = host.lines().size();
        auto r = run_hook_exe(c.args, session(host.addr()), c.input);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        bool quiet = c.args[0] == "status";
        EXPECT_EQ(r.out, quiet ? "" : "recorded\n");
        EXPECT_EQ(r.err, "");
        auto lines = host.lines();
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before], R"({"hook":true,"op":"hello","token":"tok"})");
        EXPECT_EQ(lines[before + 1], R"({"op":"hook","payload":)" + c.payload + R"(,"sid":"S1"})");
    }
}

TEST(HookClient, AnswersFromTheHost)
{
    StandInHost host;
    struct Case {
        std::string answer;
        int code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        { R"({"ok":true,"text":"noted"})", 0, "noted\n", "" },
        { R"({"text":"noted","ok":true})", 0, "noted\n", "" },
        { R"({"ok":true,"text":""})", 0, "", "" },
        { R"(  {"ok":true}  )", 0, "", "" },
        { R"({"ok":"yes","text":"t"})", 1, "t\n", "" },
        { R"({"ok":true,"text":5})", 0, "", "" },
        { "42", 1, "", "" },
        { R"({"ok":false,"text":"the launcher is not open here — this was saved and is sent when it is"})", 1,
            "the launcher is not open here — this was saved and is sent when it is\n", "" },
        { R"({"ok":false,"text":"the launcher did not answer — this was not recorded"})", 1,
            "the launcher did not answer — this was not recorded\n", "" },
        { "garbage", 1, "", "unreadable answer from the host\n" },
        { "", 1, "", "unreadable answer from the host\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        host.set_answer(c.answer);
        auto r = run_hook_exe({ "done", "ok" }, session(host.addr()));
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // The status hook stays quiet and succeeds whatever the answer says.
        auto q = run_hook_exe({ "status", "Stop" }, session(host.addr()));
        EXPECT_EQ(q.exit_code, 0);
        EXPECT_EQ(q.out + q.err, "");
    }
}

TEST(HookClient, OutsideASessionAndUnreachableHosts)
{
    auto r = run_hook_exe({ "done", "shipped" }, no_session());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kNotSession);
    EXPECT_EQ(r.out, "");

    // One variable missing is enough.
    StandInHost host;
    Env partial = session(host.addr());
    partial["TBX_SID"] = std::nullopt;
    r = run_hook_exe({ "checklist" }, partial);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kNotSession);
    // A variable that is not valid text counts as missing.
    Env bad = session(host.addr());
    bad["TBX_SID"] = std::string("\xFF");
    r = run_hook_exe({ "checklist" }, bad);
    EXPECT_EQ(r.err, kNotSession);
    EXPECT_EQ(host.connections(), 0);

    // The status hook reads its input, then ends quietly.
    r = run_hook_exe({ "status", "Stop" }, no_session(), std::string(200000, 'x'));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");

    for (const char* addr : { "localhost:1", "127.0.0.1", "127.0.0.1:99999", "127.0.0.1:x", "" }) {
        SCOPED_TRACE(addr);
        r = run_hook_exe({ "done", "x" }, session(addr));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("cannot make sense of the hook address ") + addr + "\n");
        r = run_hook_exe({ "status", "Stop" }, session(addr));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
    }

    // Nobody listening on the port.
    unsigned short closed_port;
    {
        StandInHost gone;
        closed_port = gone.port();
    }
    r = run_hook_exe({ "done", "x" }, session("127.0.0.1:" + std::to_string(closed_port)));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "could not reach the terminal host: Connection refused (os error 111)\n");
    r = run_hook_exe({ "status", "Stop" }, session("127.0.0.1:" + std::to_string(closed_port)));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
}

TEST(HookClient, RefusedReportWithAWrongToken)
{
    StandInHost host("right");
    auto r = run_hook_exe({ "done", "x" }, session(host.addr(), "wrong"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Depending on when the closed connection shows: the empty answer, or the failed write.
    EXPECT_TRUE(r.err == "unreadable answer from the host\n" || r.err == "Broken pipe (os error 32)\n"
        || r.err == "Connection reset by peer (os error 104)\n")
        << r.err;
    ASSERT_EQ(host.lines().size(), 1u); // only the greeting arrived
}

// The time limits, shortened, in process.
TEST(HookClient, SilentHostsHitTheReadLimit)
{
    StandInHost host;
    hook::HookTiming timing;
    timing.read_timeout = std::chrono::milliseconds(300);
    std::string out, err;
    hook::HookIo io;
    io.read_stdin = [](std::size_t, hook::Deadline) -> qv::Result<std::string> { return std::string(); };
    io.out = [&](const std::string& s) { out += s; };
    io.err = [&](const std::string& s) { err += s; };
    io.getenv = [&](const char* name) -> std::optional<std::string> {
        std::string n = name;
        if (n == "TBX_HOOK_ADDR")
            return host.addr();
        if (n == "TBX_HOOK_TOKEN")
            return "tok";
        if (n == "TBX_SID")
            return "S1";
        return std::nullopt;
    };

    host.set_behaviour(StandInHost::Behaviour::NoAnswer);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hook::run_hook("done", { "x" }, io, timing), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(err, "the terminal host did not answer\n");
    EXPECT_EQ(out, "");

    // A silent greeting is the host not answering too, not a system error's text.
    err.clear();
    host.set_behaviour(StandInHost::Behaviour::NoGreeting);
    EXPECT_EQ(hook::run_hook("done", { "x" }, io, timing), 1);
    EXPECT_EQ(err, "the terminal host did not answer\n");

    err.clear();
    EXPECT_EQ(hook::run_hook("status", { "Stop" }, io, timing), 0);
    EXPECT_EQ(err, "");
}

// One deadline holds the whole exchange: a host that sends a byte now and then without ending a
// line, before or after the report, cannot keep the client waiting past it, and a line longer
// than an answer can be is refused.
TEST(HookClient, TheWholeExchangeHasOneDeadline)
{
    StandInHost host;
    hook::HookTiming timing;
    std::string err;
    hook::HookIo io;
    io.read_stdin = [](std::size_t, hook::Deadline) -> qv::Result<std::string> { return std::string(); };
    io.out = [](const std::string&) {};
    io.err = [&](const std::string& s) { err += s; };
    io.getenv = [&](const char* name) -> std::optional<std::string> {
        std::string n = name;
        if (n == "TBX_HOOK_ADDR")
            return host.addr();
        return n == "TBX_HOOK_TOKEN" ? std::string("tok") : std::string("S1");
    };
    struct Case {
        StandInHost::Behaviour behaviour;
        std::chrono::milliseconds deadline;
        const char* err;
    };
    const Case cases[] = {
        { StandInHost::Behaviour::DripGreeting, std::chrono::milliseconds(500), "the terminal host did not answer\n" },
        { StandInHost::Behaviour::DripAnswer, std::chrono::milliseconds(500), "the terminal host did not answer\n" },
        // Ample time: the line's length alone ends it.
        { StandInHost::Behaviour::LongAnswer, std::chrono::seconds(20),
            "the terminal host sent a line that is too long\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.behaviour));
        host.set_behaviour(c.behaviour);
        timing.read_timeout = c.deadline;
        err.clear();
        auto run = std::async(std::launch::async, [&] { return hook::run_hook("done", { "x" }, io, timing); });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the client kept waiting on a dripping host";
        EXPECT_EQ(run.get(), 1);
        EXPECT_EQ(err, c.err);
    }
}

// A host whose accept queue is full never completes the connection: the 5 s limit, shortened.
TEST(HookClient, ConnectionAttemptIsBounded)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::string err;
    hook::HookIo io;
    io.read_stdin = [](std::size_t, hook::Deadline) -> qv::Result<std::string> { return std::string(); };
    io.out = [](const std::string&) {};
    io.err = [&](const std::string& s) { err += s; };
    std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    io.getenv = [&](const char* name) -> std::optional<std::string> {
        std::string n = name;
        return n == "TBX_HOOK_ADDR" ? addr : std::string("x");
    };
    hook::HookTiming timing;
    timing.connect_timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hook::run_hook("done", { "x" }, io, timing), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(err, "could not reach the terminal host: Connection timed out (os error 110)\n");
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

// The one deadline covers reading the hook's input: an agent that keeps it open (here a pipe
// whose writer never closes) cannot hold its hook, and the host is not asked with half a detail.
// A host that resets the connection is named in the text, as one that does not answer is.
TEST(HookClient, InputKeptOpenAndAResetHost)
{
    StandInHost host;
    std::string err;
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(pipe_fds[1], "half a detail", 13), 13);
    hook::HookIo io;
    io.read_stdin = [&](std::size_t max, hook::Deadline deadline) { return hook::read_input(pipe_fds[0], max, deadline); };
    io.out = [](const std::string&) {};
    io.err = [&](const std::string& s) { err += s; };
    io.getenv = [&](const char* name) -> std::optional<std::string> {
        std::string n = name;
        if (n == "TBX_HOOK_ADDR")
            return host.addr();
        return n == "TBX_HOOK_TOKEN" ? std::string("tok") : std::string("S1");
    };
    hook::HookTiming timing;
    timing.read_timeout = std::chrono::milliseconds(400);
    auto run = std::async(std::launch::async, [&] { return hook::run_hook("status", { "Stop" }, io, timing); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the hook waited on its input";
    EXPECT_EQ(run.get(), 0); // status stays quiet
    EXPECT_EQ(err, "");
    EXPECT_EQ(host.connections(), 0);

    // The reader itself: what came before the deadline is not taken for the whole input.
    auto cut = hook::read_input(pipe_fds[0], 1024, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is(ErrorCode::TimedOut));
    ASSERT_EQ(::write(pipe_fds[1], "more", 4), 4);
    ::close(pipe_fds[1]);
    auto whole = hook::read_input(pipe_fds[0], 1024, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, "more");
    ::close(pipe_fds[0]);

    struct Case {
        const char* hook;
        std::vector<std::string> args;
        int code;
        const char* err;
    };
    const Case cases[] = {
        { "done", { "x" }, 1, "the terminal host broke off the connection: Connection reset by peer (os error 104)\n" },
        { "status", { "Stop" }, 0, "" },
    };
    host.set_behaviour(StandInHost::Behaviour::Reset);
    io.read_stdin = [](std::size_t, hook::Deadline) -> qv::Result<std::string> { return std::string(); };
    timing.read_timeout = std::chrono::seconds(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        err.clear();
        EXPECT_EQ(hook::run_hook(c.hook, c.args, io, timing), c.code);
        EXPECT_EQ(err, c.err);
    }
}
