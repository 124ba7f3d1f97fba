#include "consoles/console_commands.hpp"
#include "local/ops.hpp"
#include "local_fixture.hpp"
#include "shell/dispatcher.hpp"

#include <future>
#include <thread>

using namespace qv;
using namespace qv::testing;

namespace {

class LocalConsole : public LocalTest {
protected:
    void SetUp() override
    {
        LocalTest::SetUp();
        register_console_commands(app.commands);
    }
    CommandResult call(const std::string& name, const Json& payload) { return invoke_blocking(app, name, payload); }
};

const std::string kGrey = "\x1b[90m";
const std::string kReset = "\x1b[0m\r\n";

} // namespace

TEST_F(LocalConsole, AttachReplaysWhatTheLauncherHolds)
{
    HostPipe host(app);
    add_session("lc-held", "earlier output");
    ASSERT_EQ(*call("console_open", { { "project", "@c-test" }, { "session", "lc-held" }, { "fresh", false } }), Json(true));
    ASSERT_TRUE(wait_data("lc-held", "earlier output"));
    EXPECT_EQ(log.data_of("@c-test", "lc-held"), "earlier output");
    // Only the pane's size goes to the host (80 by 24 when none was given): no snapshot request.
    auto lines = host.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(host.raw()[0], R"({"cols":80,"op":"resize","rows":24,"sid":"lc-held"})");
}

TEST_F(LocalConsole, AttachWithNothingYetAsksTheHostAndNotesTheSilence)
{
    HostPipe host(app);
    add_session("lc-empty", "", "Builder");
    ASSERT_EQ(*call("console_open",
                  { { "project", "@c-test" }, { "session", "lc-empty" }, { "fresh", true }, { "cols", 120 }, { "rows", 40 } }),
        Json(true));
    auto lines = host.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Json { { "op", "resize" }, { "sid", "lc-empty" }, { "cols", 120 }, { "rows", 40 } }));
    EXPECT_EQ(lines[1], (Json { { "op", "snapshot" }, { "sid", "lc-empty" } }));
    auto same = kGrey + "— the terminal host has not answered; the session is still running. —" + kReset;
    ASSERT_TRUE(wait_data("lc-empty", same));
    EXPECT_EQ(log.data_of("@c-test", "lc-empty"),
        kGrey + "— attached to Builder on this machine; asking for what it has said…" + kReset + same);

    // A host of another version gets the other note.
    log.clear();
    app.local.host_version.set("0.4.100");
    add_session("lc-old");
    ASSERT_TRUE(call("console_open", { { "project", "@c-test" }, { "session", "lc-old" }, { "fresh", false } }));
    ASSERT_TRUE(wait_data("lc-old", "is from 0.4.100 and cannot answer that; it is replaced once no session is running here. —"));

    // Without a host connection the send-failed note appears at once.
    log.clear();
    app.local.host->stream.set(nullptr);
    add_session("lc-nohost");
    ASSERT_TRUE(call("console_open", { { "project", "@c-test" }, { "session", "lc-nohost" }, { "fresh", false } }));
    ASSERT_TRUE(wait_data("lc-nohost",
        kGrey + "— the terminal host is not connected. It keeps running; this pane reconnects on its own. —" + kReset));
}

TEST_F(LocalConsole, AttachRefusals)
{
    HostPipe host(app);
    EXPECT_EQ(call("console_open", { { "project", "@c-other" }, { "session", "x" }, { "fresh", false } }).error().message,
        "that session is running on another machine — open the canvas there to watch it");
    EXPECT_EQ(call("console_open", { { "project", "@c-test" }, { "session", "missing" }, { "fresh", false } }).error().message,
        "that local session is no longer running");
    EXPECT_TRUE(host.lines(0, std::chrono::milliseconds(100)).empty());
}

TEST_F(LocalConsole, TypeResizeCloseAndKill)
{
    HostPipe host(app);
    add_session("lc-io");
    // Any text after "@" addresses this machine's sessions by sid for these commands.
    ASSERT_TRUE(call("console_send", { { "project", "@whatever" }, { "session", "lc-io" }, { "data", "ls\r" } }));
    ASSERT_TRUE(call("console_resize", { { "project", "@c-test" }, { "session", "lc-io" }, { "cols", 100 }, { "rows", 30 } }));
    ASSERT_TRUE(call("console_resize", { { "project", "@c-test" }, { "session", "nope" }, { "cols", 1 }, { "rows", 1 } }));
    EXPECT_EQ(*call("console_is_open", { { "project", "@x" }, { "session", "lc-io" } }), Json(true));
    EXPECT_EQ(*call("console_is_open", { { "project", "@c-test" }, { "session", "nope" } }), Json(false));
    EXPECT_EQ(*call("console_close", { { "project", "@c-test" }, { "session", "lc-io" } }), Json(nullptr));
    EXPECT_EQ(*call("console_is_open", { { "project", "@c-test" }, { "session", "lc-io" } }), Json(true));
    EXPECT_EQ(call("console_send", { { "project", "@c-test" }, { "session", "nope" }, { "data", "x" } }).error().message,
        "that local session is not running");

    auto lines = host.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(host.raw()[0], R"({"data":"ls\r","op":"write","sid":"lc-io"})");
    EXPECT_EQ(host.raw()[1], R"({"cols":100,"op":"resize","rows":30,"sid":"lc-io"})");

    // Stopping through the platform command: kill to the host, "stopped" to the page.
    register_console_commands(app.commands);
    ASSERT_TRUE(call("console_kill_session", { { "project", "@anything" }, { "session", "lc-io" } }));
    ASSERT_TRUE(wait_closed("lc-io"));
    EXPECT_EQ(*closed_of("lc-io"), (Json { { "project", "@c-test" }, { "session", "lc-io" }, { "reason", "stopped" } }));
    EXPECT_EQ(host.lines(3).back(), (Json { { "op", "kill" }, { "sid", "lc-io" } }));
    EXPECT_TRUE(platform.requests().empty());

    // A lost connection: the write fails, the handle is dropped.
    app.local.host->stream.set(nullptr);
    add_session("lc-lost");
    EXPECT_EQ(call("console_send", { { "project", "@c-test" }, { "session", "lc-lost" }, { "data", "x" } }).error().message,
        "the terminal host is not connected");
}

TEST_F(LocalConsole, WriteFailureDropsTheConnection)
{
    {
        HostPipe host(app);
    } // far end closed
    add_session("lc-broken");
    // The request is only queued; the writer's failed write closes the connection, and a
    // request after that is refused with the loss.
    const Json request { { "op", "write" }, { "sid", "lc-broken" }, { "data", "x" } };
    Result<void> r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((r = local::send_to_host(*app.local.host, request)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "lost the connection to the terminal host");
    EXPECT_EQ(app.local.host->stream.get(), nullptr);
}

TEST_F(LocalConsole, SendNeverWaitsForTheSocket)
{
    HostPipe host(app); // its far end reads nothing until lines() below
    add_session("lc-slow");
    // Several times what a socket's buffers hold: a send that wrote on the calling thread would
    // block here until the far end reads, that is never.
    std::string expected;
    std::vector<std::string> chunks;
    for (int i = 0; i < 32; ++i) {
        chunks.push_back(std::string(64 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i));
        expected += chunks.back();
    }
    std::promise<void> sent;
    auto all_sent = sent.get_future();
    std::jthread sender([&] {
        for (const auto& chunk : chunks)
            EXPECT_TRUE(conout::console_send(app, "@c-test", "lc-slow", chunk));
        sent.set_value();
    });
    // Generous for slow machines: a blocked send would not return at all.
    bool returned = all_sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Once the far end reads, every byte arrives, in the order sent.
    auto lines = host.lines(chunks.size(), std::chrono::seconds(30));
    sender.join();
    EXPECT_TRUE(returned) << "console_send waited for the terminal host to read";
    ASSERT_EQ(lines.size(), chunks.size());
    std::string received;
    for (const auto& l : lines) {
        EXPECT_EQ(l["op"], "write");
        EXPECT_EQ(l["sid"], "lc-slow");
        received += l["data"].get<std::string>();
    }
    EXPECT_TRUE(received == expected);
}

TEST_F(LocalConsole, ConcurrentWritersNeverInterleave)
{
    HostPipe host(app);
    std::string big(100'000, 'x');
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k)
                (void)local::send_to_host(*app.local.host, Json { { "op", "write" }, { "sid", std::to_string(i) }, { "data", big } });
        });
    std::vector<Json> lines;
    std::jthread reader([&] { lines = host.lines(20, std::chrono::milliseconds(5000)); });
    for (auto& t : threads)
        t.join();
    reader.join();
    ASSERT_EQ(lines.size(), 20u);
    for (auto& l : lines)
        EXPECT_EQ(l["data"].get<std::string>().size(), big.size());
}
