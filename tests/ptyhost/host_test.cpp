// The real `quorvane --pty-host FILE`, driven by scripted launchers and hook connections.
#include "host_fixture.hpp"
#include "hostproto/protocol.hpp"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace qv::ptyhost;
using namespace qv::hostproto;

namespace {

std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool type_is(const Json& j, const char* t) { return j.is_object() && j.value("type", "") == t; }

} // namespace

TEST(Host, DiscoveryFileIsPrivateAndRewrittenByEachNewHost)
{
    Host a;
    std::string text = read_text(a.discovery());
    EXPECT_NE(text.back(), '\n');
    Json j = Json::parse(text);
    EXPECT_EQ(j.size(), 5u);
    EXPECT_EQ(j["pid"], a.pid());
    EXPECT_EQ(j["proto"], 2);
    EXPECT_EQ(j["version"], QV_VERSION);
    ASSERT_EQ(a.token().size(), 64u);
    EXPECT_EQ(a.token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(text.find("\"pid\""), 1u); // keys in ascending order
    struct stat st;
    ASSERT_EQ(::stat(a.discovery().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    HostOptions again;
    again.discovery = a.discovery();
    Host b(again);
    Json k = Json::parse(read_text(a.discovery()));
    EXPECT_EQ(k["port"], b.port());
    EXPECT_EQ(k["token"], b.token());
    EXPECT_NE(a.token(), b.token());
}

TEST(Host, FirstLineDecidesWhetherTheConnectionIsServed)
{
    Host h;
    std::string wrong = h.token();
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    const std::string refused[] = {
        json_line(hello_request(wrong, "")), "not json\n", "[1,2,3]\n",
        R"({"op":"hello","token":5})"
        "\n",
        "\xff\xfe\n", std::string(70000, 'x'), // an over-long first line
    };
    for (auto& line : refused) {
        Peer p(h.port());
        p.send_raw(line);
        std::string got;
        EXPECT_TRUE(p.closed_within(5s, &got)) << line.substr(0, 40) << " got " << got;
    }
    // The right token with no op at all is a launcher.
    Peer p(h.port());
    p.send(Json { { "token", h.token() } });
    auto hello = p.next(5s);
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["type"], "hello");
    EXPECT_EQ((*hello)["proto"], 2);
    EXPECT_EQ((*hello)["pid"], h.pid());
}

TEST(Host, BadLinesAreSkippedAndOnlyBrokenFramingEndsTheConnection)
{
    Host h;
    Launcher l(h);
    for (const char* line : {
             "garbage\n",
             "[1]\n",
             "\"text\"\n",
             "{\"op\":\"fly\"}\n",
             "{\"op\":7}\n",
             "{\"op\":\"resize\",\"sid\":\"none\",\"cols\":\"x\",\"rows\":-3}\n",
             "{\"op\":\"hook-result\",\"id\":-1}\n",
             "{\"op\":\"hook-result\",\"id\":0,\"ok\":true}\n",
             "{\"op\":\"paste\",\"sid\":\"none\"}\n",
             "{\"op\":\"kill\",\"sid\":\"none\"}\n",
             "{\"op\":\"hello\",\"token\":\"x\"}\n",
         })
        l.peer.send_raw(line);
    // A write with mistyped fields takes the defaults: an empty sid is not running.
    l.peer.send_raw("{\"op\":\"write\",\"sid\":5,\"data\":7}\n");
    auto u = l.peer.wait_type("undelivered", "", 5s);
    ASSERT_TRUE(u);
    EXPECT_EQ(*u, undelivered_message("", kNotRunningThatSession));
    l.peer.send(snapshot_request("zz"));
    auto snap = l.peer.wait_type("snapshot", "zz", 5s);
    ASSERT_TRUE(snap);
    EXPECT_EQ(*snap, snapshot_missing_message("zz")); // no alive or quietMs
    // None of the skipped lines produced a message.
    EXPECT_EQ(l.peer.seen().size(), 3u) << Json(l.peer.seen()).dump(); // hello, undelivered, snapshot

    // Invalid UTF-8 in a line is a read error: the connection ends, the host lives on.
    l.peer.send_raw("{\"op\":\"snapshot\",\"sid\":\"\xff\"}\n");
    EXPECT_TRUE(l.peer.closed_within(5s));
    Launcher m(h);
    m.peer.send_raw(std::string(kMaxLineBytes + 10, 'y'));
    EXPECT_TRUE(m.peer.closed_within(20s));
    Launcher n(h);
    EXPECT_EQ(n.hello["sessions"], Json::array());
}

TEST(Host, SessionRunsTheAgentWithItsFilesEnvironmentAndOperations)
{
    auto log = fresh_dir("agentlog") / "claude.log";
    Host h(HostOptions { { { "FAKE_CLAUDE_LOG", log.string() } } });
    fs::path work = h.dir() / "work";
    fs::create_directories(work);
    fs::path tools = h.discovery().parent_path() / "session-tools";

    Launcher l(h, "owner-a");
    Launcher other(h, "owner-a");
    l.peer.send(spawn_request("s1", std::string("first"), "  " + work.string() + " ", ""));
    auto started = l.peer.wait_type("started", "s1");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["cwd"], work.string());
    EXPECT_EQ((*started)["name"], "first");
    EXPECT_EQ((*started)["startedAt"].get<std::string>().size(), 20u);
    l.peer.wait_output("s1", "for shortcuts");
    // Output of a session started by one launcher reaches the other too.
    EXPECT_NE(other.peer.wait_output("s1", "for shortcuts").find("Welcome to Claude Code"), std::string::npos);

    // The agent was started in the folder with its settings file; the folder is trusted.
    std::string logged = read_text(log);
    EXPECT_NE(logged.find("cwd=" + work.string()), std::string::npos) << logged;
    EXPECT_NE(logged.find("arg=--dangerously-skip-permissions\narg=--settings\narg="
                  + (tools / "session-s1.settings.json").string()),
        std::string::npos)
        << logged;
    Json settings = Json::parse(read_text(tools / "session-s1.settings.json"));
    EXPECT_EQ(settings["hooks"]["SessionEnd"][0]["hooks"][0]["command"],
        "'" + (tools / "tbx-status").string() + "' SessionEnd");
    for (const char* helper : { "velu-done", "velu-build", "tbx-status", "velu-checklist" }) {
        struct stat st;
        ASSERT_EQ(::stat((tools / helper).c_str(), &st), 0) << helper;
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_TRUE(read_text(tools / helper).starts_with("#!/bin/sh\n"));
    }
    Json claude = Json::parse(read_text(h.dir() / "home" / ".claude.json"));
    EXPECT_EQ(claude["projects"][work.string()]["hasTrustDialogAccepted"], true);

    // Environment, and no descriptor of the host leaks into the session.
    l.peer.send(write_request("s1", "run:env; ls -l /proc/$$/fd; echo ENV-$((1+1))-END\r"));
    std::string out = l.peer.wait_output("s1", "ENV-2-END");
    for (std::string want : std::vector<std::string> { "TBX_SID=s1", "TBX_LOCAL_SESSION=1", "TERM=xterm-256color",
             "COLORTERM=truecolor", "TBX_HOOK_TOKEN=" + h.token(),
             "TBX_HOOK_ADDR=127.0.0.1:" + std::to_string(h.port()), "PATH=" + tools.string() + ":" })
        EXPECT_NE(out.find(want), std::string::npos) << want;
    EXPECT_EQ(out.find("socket:"), std::string::npos);
    EXPECT_EQ(out.find("ptmx"), std::string::npos);

    // Resizing: defaults, the low 16 bits, zero sizes ignored.
    struct Resize {
        Json req;
        std::string expect;
    };
    const Resize resizes[] = {
        { Json { { "op", "resize" }, { "sid", "s1" } }, "24 80" },
        { Json { { "op", "resize" }, { "sid", "s1" }, { "cols", 70000 }, { "rows", 30 } }, "30 4464" },
        { Json { { "op", "resize" }, { "sid", "s1" }, { "cols", 0 }, { "rows", 10 } }, "30 4464" },
        { Json { { "op", "resize" }, { "sid", "s1" }, { "cols", 100.5 }, { "rows", 40 } }, "40 80" },
    };
    int i = 0;
    for (auto& r : resizes) {
        l.peer.send(r.req);
        std::string mark = "SZ" + std::to_string(i++);
        l.peer.send(write_request("s1", "run:echo " + mark + " $(stty size)\r"));
        out = l.peer.wait_output("s1", mark + " " + r.expect);
        EXPECT_NE(out.find(mark + " " + r.expect), std::string::npos) << r.req.dump();
    }

    // Snapshot of a running session.
    l.peer.send(snapshot_request("s1"));
    auto snap = l.peer.wait_type("snapshot", "s1");
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)["found"], true);
    EXPECT_EQ((*snap)["alive"], true);
    EXPECT_TRUE((*snap)["quietMs"].is_number_unsigned());
    EXPECT_NE((*snap)["data"].get<std::string>().find("Welcome to Claude Code"), std::string::npos);

    // A sid that runs is left alone; a missing folder fails; a blank folder means home.
    l.peer.send(spawn_request("s1", std::nullopt, std::nullopt, ""));
    std::ofstream(h.dir() / "afile") << "x";
    l.peer.send(spawn_request("s2", std::nullopt, "\xC2\xA0 " + (h.dir() / "afile").string() + "\xE3\x80\x80", ""));
    auto failed = l.peer.wait_type("start-failed", "s2");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["message"], "no such folder on this machine: " + (h.dir() / "afile").string());
    l.peer.send(spawn_request("s2", std::nullopt, " \xE2\x80\x83 ", ""));
    started = l.peer.wait_type("started", "s2");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["cwd"], (h.dir() / "home").string());
    EXPECT_EQ((*started)["name"], nullptr);
    int s1_started = 0;
    for (auto& j : l.peer.seen())
        s1_started += type_is(j, "started") && j["sid"] == "s1";
    EXPECT_EQ(s1_started, 1);

    // At most three sessions.
    l.peer.wait_output("s2", "for shortcuts");
    spawn_ready(l, "s3");
    l.peer.send(spawn_request("s4", std::nullopt, std::nullopt, ""));
    failed = l.peer.wait_type("start-failed", "s4");
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["message"], "this machine is already running 3 local sessions");

    // Sessions survive the launcher: a new one gets them with their whole scrollback.
    std::string before = l.peer.output("s1");
    l.peer.close();
    other.peer.close();
    Launcher again(h, "owner-a");
    ASSERT_EQ(again.hello["sessions"].size(), 3u);
    for (auto& s : again.hello["sessions"]) {
        if (s["sid"] == "s1") {
            EXPECT_NE(s["scrollback"].get<std::string>().find("ENV-2-END"), std::string::npos);
        }
    }

    // The done marker gives the outcome once; the shell's later exit only removes the session.
    again.peer.send(write_request("s1", "exit0\r"));
    auto done = again.peer.wait_type("done", "s1");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["outcome"], "finished cleanly");
    again.peer.send(write_request("s2", "exit1\r"));
    done = again.peer.wait_type("done", "s2");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["outcome"], "stopped: the agent exited with an error");
    again.peer.wait_output("s1", "__TBX_DONE_0__");
    again.peer.send(write_request("s1", "exit\r"));
    ASSERT_TRUE(again.peer.wait_type("gone", "s1"));

    // Kill twice: one gone; no outcome follows a kill.
    again.peer.send(kill_request("s3"));
    again.peer.send(kill_request("s3"));
    ASSERT_TRUE(again.peer.wait_type("gone", "s3"));
    // A shell that dies without a marker is reported once as ended.
    again.peer.send(write_request("s2", "kill -9 $$\r"));
    ASSERT_TRUE(again.peer.wait_type("gone", "s2"));
    again.peer.send(write_request("s3", "x\r"));
    auto u = again.peer.wait_type("undelivered", "s3");
    ASSERT_TRUE(u);
    EXPECT_EQ((*u)["why"], kNotRunningThatSession);
    int gone = 0, dones = 0;
    for (auto& j : again.peer.seen()) {
        gone += type_is(j, "gone") && j["sid"] == "s3";
        dones += type_is(j, "done");
    }
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(dones, 2);

    // Killed children are reaped once the grace period is over.
    for (int i = 0; i < 100 && zombie_children(h.pid()) > 0; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(zombie_children(h.pid()), 0);
}

TEST(Host, ShellDeathWithoutMarkerIsReportedAsEndedThenGone)
{
    Host h;
    Launcher l(h);
    spawn_ready(l, "s1");
    // Kill the session's shell (the fake agent's parent) from inside.
    l.peer.send(write_request("s1", "run:kill -9 $(cut -d' ' -f4 /proc/$PPID/stat)\r"));
    auto done = l.peer.wait_type("done", "s1");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["outcome"], "the session ended");
    ASSERT_TRUE(l.peer.wait_type("gone", "s1"));
    // The outcome of a session that ends while no launcher listens is kept for the next one.
    spawn_ready(l, "s2");
    l.peer.send(write_request("s2", "run:sleep 1\r"));
    l.peer.send(write_request("s2", "exit0\r"));
    l.peer.close();
    std::this_thread::sleep_for(2500ms);
    Launcher r(h);
    EXPECT_EQ(r.hello["reports"], Json::array({ Json { { "outcome", "finished cleanly" }, { "sid", "s2" } } }));
    Launcher r2(h);
    EXPECT_EQ(r2.hello["reports"], Json::array());
}

TEST(Host, OwnerChangeEndsEverySessionForEveryLauncher)
{
    Host h;
    Launcher a(h, "fp1");
    spawn_ready(a, "s1");
    spawn_ready(a, "s2");
    Launcher b(h, "fp1"); // same fingerprint: nothing happens
    EXPECT_EQ(b.hello["sessions"].size(), 2u);
    a.peer.send(owner_request(""));
    a.peer.send(owner_request("fp1"));
    a.peer.send(owner_request("fp2"));
    auto heard = [](const Launcher& l) {
        std::string out;
        for (auto& j : l.peer.seen())
            out += " " + (j.is_object() ? j.value("type", "?") + ":" + j.value("sid", "") : j.dump());
        return out;
    };
    for (auto* l : { &a, &b }) {
        ASSERT_TRUE(l->peer.wait_type("gone", "s1")) << heard(*l);
        ASSERT_TRUE(l->peer.wait_type("gone", "s2")) << heard(*l);
    }
    Launcher c(h, "fp2");
    EXPECT_EQ(c.hello["sessions"], Json::array());
    EXPECT_EQ(c.hello["reports"], Json::array());
    EXPECT_EQ(c.hello["hooks"], Json::array());
    int dones = 0;
    for (auto& j : a.peer.seen())
        dones += type_is(j, "done");
    EXPECT_EQ(dones, 0);
}

TEST(Host, HookEventsAreSavedWithoutLauncherAndAnsweredByTheFirstResult)
{
    Host h;
    for (int i = 0; i < 60; ++i) {
        auto ans = send_hook(h, "s" + std::to_string(i), Json { { "kind", "done" }, { "n", i } });
        ASSERT_TRUE(ans);
        ASSERT_EQ(*ans, hook_answer(false, kHookSavedText));
    }
    Launcher a(h);
    ASSERT_EQ(a.hello["hooks"].size(), 50u);
    EXPECT_EQ(a.hello["hooks"][0], (Json { { "payload", { { "kind", "done" }, { "n", 0 } } }, { "sid", "s0" } }));
    EXPECT_EQ(a.hello["hooks"][49]["sid"], "s49");
    Launcher b(h);
    EXPECT_EQ(b.hello["hooks"], Json::array()); // taken by the first launcher
    a.wait_registered();
    b.wait_registered();

    std::optional<Json> answer;
    std::jthread hook([&] { answer = send_hook(h, "sx", Json { { "kind", "checklist" } }); });
    auto ha = a.peer.wait_type("hook", "sx");
    auto hb = b.peer.wait_type("hook", "sx");
    ASSERT_TRUE(ha && hb);
    EXPECT_EQ(*ha, *hb);
    EXPECT_EQ((*ha)["payload"], Json({ { "kind", "checklist" } }));
    std::uint64_t id = (*ha)["id"];
    EXPECT_GE(id, 1u);
    a.peer.send(hook_result_request(id, true, "noted"));
    hook.join();
    b.peer.send(hook_result_request(id, false, "late")); // the hook was answered: ignored
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, hook_answer(true, "noted"));

    // A hook connection may send several events; a missing payload is null.
    Peer p(h.port());
    p.send(hook_hello_request(h.token()));
    EXPECT_EQ(*p.next(5s), hook_hello_message());
    p.send(Json { { "op", "hook" } });
    auto hn = a.peer.wait_type("hook", "");
    ASSERT_TRUE(hn);
    EXPECT_TRUE((*hn)["payload"].is_null());
    a.peer.send(hook_result_request((*hn)["id"], true, ""));
    EXPECT_EQ(*p.next(5s), hook_answer(true, ""));
}

TEST(Host, LauncherThatStopsReadingStallsNobody)
{
    Host h;
    Launcher slow(h);
    int small = 4096;
    ::setsockopt(slow.peer.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Launcher fast(h);
    spawn_ready(fast, "s1");
    fast.peer.send(write_request("s1", "run:head -c 4000000 /dev/zero | tr '\\0' x; echo FLOOD-$((6*7))\r"));
    auto out = fast.peer.wait_output("s1", "FLOOD-42", 60s);
    ASSERT_NE(out.find("FLOOD-42"), std::string::npos);
    EXPECT_GE(std::count(out.begin(), out.end(), 'x'), 4000000);
    fast.peer.send(snapshot_request("s1"));
    EXPECT_TRUE(fast.peer.wait_type("snapshot", "s1", 5s));
    Launcher third(h);
    EXPECT_EQ(third.hello["sessions"].size(), 1u);
}

// A launcher that asks for output frames gets the same output as frames that another gets as
// "data" lines; every other message still comes to it as a line.
TEST(Host, OutputComesAsFramesOnlyToALauncherThatAsksForThem)
{
    Host h;
    Launcher lines(h);
    Peer framed(h.port());
    framed.send(frames_hello_request(h.token(), ""));
    LineReader r(framed.fd(), kMaxLineBytes, LineReader::AtEnd::Error);
    r.set_deadline(std::chrono::steady_clock::now() + 60s);
    auto hello = r.next_message();
    ASSERT_TRUE(hello && *hello);
    ASSERT_FALSE((*hello)->frame);
    EXPECT_TRUE(is_host_hello(*parse_json_lenient((*hello)->line)));

    spawn_ready(lines, "f1");
    lines.peer.send(write_request("f1", "run:head -c 300000 /dev/zero | tr '\\0' y; echo FRAMES-$((6*7))\r"));
    std::string via_lines = lines.peer.wait_output("f1", "FRAMES-42", 60s);
    std::string via_frames;
    bool data_lines = false;
    while (via_frames.find("FRAMES-42") == std::string::npos) {
        auto m = r.next_message();
        ASSERT_TRUE(m && *m) << (m ? "end of stream" : m.error().message);
        if ((*m)->frame) {
            if ((*m)->sid == "f1")
                via_frames += (*m)->data;
        } else if (auto j = parse_json_lenient((*m)->line); j && type_is(*j, "data")) {
            data_lines = true;
        }
    }
    EXPECT_FALSE(data_lines);
    auto upto = [](const std::string& s) { return s.substr(0, s.find("FRAMES-42")); };
    EXPECT_GE(std::count(via_frames.begin(), via_frames.end(), 'y'), 300000);
    EXPECT_EQ(upto(via_frames), upto(via_lines));

    lines.peer.send(write_request("nobody", "x"));
    for (;;) {
        auto m = r.next_message();
        ASSERT_TRUE(m && *m);
        if ((*m)->frame)
            continue;
        auto j = parse_json_lenient((*m)->line);
        if (j && type_is(*j, "undelivered")) {
            EXPECT_EQ(*j, undelivered_message("nobody", kNotRunningThatSession));
            break;
        }
    }
}

TEST(Host, HookClientInsideASessionReachesTheLauncher)
{
    // Needs the real hook client in this build: outside a session it says so and exits 1.
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 2);
            ::unsetenv("TBX_SID");
            ::execl(QV_EXECUTABLE, QV_EXECUTABLE, "--hook", "done", "x", nullptr);
            ::_exit(99);
        }
        ::close(fds[1]);
        std::string err;
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            err.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (err.find("local session") == std::string::npos)
            GTEST_SKIP() << "the hook client is not built in this tree yet";
    }
    Host h;
    Launcher l(h);
    spawn_ready(l, "s1");
    l.peer.send(write_request("s1", "run:velu-done \"shipped\"; echo rc=$?\r"));
    auto hook = l.peer.wait_type("hook", "s1");
    ASSERT_TRUE(hook);
    EXPECT_EQ((*hook)["payload"], (Json { { "kind", "done" }, { "outcome", "shipped" } }));
    l.peer.send(hook_result_request((*hook)["id"], true, "recorded it"));
    auto out = l.peer.wait_output("s1", "rc=0");
    EXPECT_NE(out.find("recorded it\r\nrc=0"), std::string::npos) << out;
}

// Any process inside a session holds the token; a hook line nested 100,000 levels deep once
// overflowed the host's stack and ended every session with it.
TEST(Host, DeepHookPayloadIsRefusedAndTheHostLivesOn)
{
    Host h;
    Launcher a(h);
    Peer p(h.port());
    p.send(hook_hello_request(h.token()));
    EXPECT_EQ(*p.next(5s), hook_hello_message());
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    p.send_raw(R"({"op":"hook","sid":"x","payload":)" + deep + "}\n");
    p.send_raw(std::string("{\"op\":\"hook\",\"sid\":\"y\"}\0\n", 24));
    EXPECT_FALSE(h.wait_exit(300ms));
    Launcher b(h);
    EXPECT_EQ(b.hello["pid"], h.pid());
    a.peer.send(snapshot_request("zz"));
    EXPECT_TRUE(a.peer.wait_type("snapshot", "zz", 5s));
    EXPECT_FALSE(a.peer.wait_type("hook", "x", 200ms));
}
