// A coach through the real program: its test bridge, the fake engine on PATH, and the real exit
// on SIGTERM ending a coach that is in the middle of a turn, process group and all.
#include "coach_fixture.hpp"
#include "desktop_support.hpp"
#include "support/live_files.hpp"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;

std::vector<pid_t> pids_in(const fs::path& file, const std::string& prefix)
{
    std::vector<pid_t> out;
    for (auto& line : finished_lines(file))
        if (line.rfind(prefix, 0) == 0)
            if (auto pid = whole_number(std::string_view(line).substr(prefix.size())))
                out.push_back(static_cast<pid_t>(*pid));
    return out;
}

// The descriptors of a process that are sockets.
std::vector<std::string> sockets_of(pid_t pid)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().rfind("socket:", 0) == 0)
            out.push_back(e.path().filename().string());
    }
    return out;
}

// Whether a descriptor of another process is close-on-exec, from the flags the system shows.
bool close_on_exec(pid_t pid, const std::string& fd)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags:", 0) == 0)
            return (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
    return false;
}

// Reads until the reply with this id; events seen on the way are kept.
std::optional<Json> reply_to(WsClient& ws, int id, std::vector<Json>& events)
{
    for (;;) {
        auto m = ws.receive(kLimit);
        if (!m)
            return std::nullopt;
        if (m->contains("event")) {
            events.push_back(*m);
            continue;
        }
        if ((*m)["id"] == id)
            return m;
    }
}

} // namespace

TEST(CoachBridge, AnswersThroughTheBridgeAndEndsWithTheProgram)
{
    std::string dir = temp_dir();
    fs::path fake_dir = fs::path(QV_SOURCE_DIR) / "tests" / "coach" / "fake_claude";
    const char* path = std::getenv("PATH");
    auto child = Child::spawn({ QV_EXECUTABLE },
        { { "QUORVANE_HEADLESS", "1" }, { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" }, { "DISPLAY", "" },
            { "PATH", fake_dir.string() + ":" + (path ? path : "/usr/bin:/bin") },
            { "CLAUDE_CONFIG_DIR", dir + "/claude-config" }, { "FAKE_CLAUDE_LOG", dir + "/engine.log" },
            { "FAKE_CLAUDE_PIDS", dir + "/helpers.pids" } },
        dir + "/app.log");
    ASSERT_TRUE(child);
    auto info = wait_for_bridge_file(dir + "/bridge.json", kLimit);
    ASSERT_TRUE(info) << "no bridge file";
    WsClient ws;
    ASSERT_TRUE(ws.connect(info->port, info->token, "main"));
    std::vector<Json> events;

    ws.send({ { "id", 1 }, { "cmd", "klyme_start" }, { "args", { { "id", "t" }, { "options", Json::object() } } } });
    auto started = reply_to(ws, 1, events);
    ASSERT_TRUE(started);
    EXPECT_EQ(dump_json(*started), R"({"id":1,"ok":true,"value":null})");

    ws.send({ { "id", 2 }, { "cmd", "klyme_send" }, { "args", { { "id", "t" }, { "text", "hello" } } } });
    auto answered = reply_to(ws, 2, events);
    ASSERT_TRUE(answered);
    EXPECT_EQ(dump_json(*answered), R"({"id":2,"ok":true,"value":"Hello, world"})");
    std::vector<std::string> seen;
    for (auto& e : events) {
        if (e["event"] == "klyme-delta")
            seen.push_back("delta " + e["payload"]["text"].get<std::string>());
        else if (e["event"] == "klyme-state")
            seen.push_back(e["payload"]["state"].get<std::string>());
    }
    EXPECT_EQ(seen, std::vector<std::string>({ "idle", "thinking", "delta Hello", "delta , ", "delta world", "idle" }));

    // Every socket of the program (the bridge's listener and this connection among them) is
    // close-on-exec, and the engine it started holds none of them.
    auto engine_now = pids_in(dir + "/engine.log", "pid=");
    ASSERT_EQ(engine_now.size(), 1u);
    EXPECT_EQ(sockets_of(engine_now[0]), std::vector<std::string>());
    auto app_sockets = sockets_of(child->pid());
    EXPECT_GE(app_sockets.size(), 2u);
    for (auto& fd : app_sockets)
        EXPECT_TRUE(close_on_exec(child->pid(), fd)) << "socket descriptor " << fd;

    ws.send({ { "id", 3 }, { "cmd", "klyme_running" }, { "args", Json::object() } });
    auto running = reply_to(ws, 3, events);
    ASSERT_TRUE(running);
    EXPECT_EQ((*running)["value"], Json::array({ "t" }));

    // A turn the engine never answers; the program is asked to end meanwhile.
    ws.send({ { "id", 4 }, { "cmd", "klyme_send" }, { "args", { { "id", "t" }, { "text", "cue:silence" } } } });
    auto until = std::chrono::steady_clock::now() + kLimit;
    while (pids_in(dir + "/helpers.pids", "").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    auto helpers = pids_in(dir + "/helpers.pids", "");
    auto engines = pids_in(dir + "/engine.log", "pid=");
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(engines.size(), 1u);
    ASSERT_TRUE(process_alive(engines[0]));

    // More turns than the program has threads for its commands wait behind the silent one
    // (which holds its coach far longer than this test waits); an unrelated command still
    // answers.
    for (int i = 0; i < 70; ++i)
        ws.send({ { "id", 100 + i }, { "cmd", "klyme_send" }, { "args", { { "id", "t" }, { "text", "queued" } } } });
    ws.send({ { "id", 200 }, { "cmd", "voice_route" }, { "args", Json::object() } });
    auto route = reply_to(ws, 200, events);
    ASSERT_TRUE(route) << "a command unrelated to the coach got no answer";
    EXPECT_EQ(dump_json(*route), R"({"id":200,"ok":true,"value":"speakers"})");

    auto began = std::chrono::steady_clock::now();
    child->signal(SIGTERM);
    auto code = child->wait_for(kLimit);
    EXPECT_EQ(code, std::optional<int>(0));
    // The exit waits for no turn: far below the engine's 90 seconds of allowed silence.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    EXPECT_TRUE(wait_process_gone(engines[0], 10s)) << "the engine outlived the program";
    EXPECT_TRUE(wait_process_gone(helpers[0], 10s)) << "the engine's child outlived the program";
    if (process_alive(helpers[0]))
        ::kill(helpers[0], SIGKILL);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
