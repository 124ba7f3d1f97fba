#include "shell/console_output.hpp"
#include "event_log.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace qv;
using namespace qv::conout;
using qv::testing::EventLog;

namespace {

// Every test uses its own console names, so the process-wide queue never mixes them.
std::string unique(const char* base)
{
    static int n = 0;
    return std::string(base) + "-" + std::to_string(++n);
}

} // namespace

TEST(Coalescer, CutsChunksAtCharacterBoundaries)
{
    struct Case {
        std::string text;
        std::size_t pos;
        std::size_t expect;
    };
    const std::string three = "\xE2\x82\xAC"; // U+20AC, 3 bytes
    const Case cases[] = {
        { "abc", 1, 1 },
        { "abc", 5, 3 },
        { "a" + three + "b", 2, 4 }, // inside the character: move past it
        { "a" + three + "b", 1, 1 }, // on its first byte: stay
        { "", 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_boundary_at_or_after(c.text, c.pos), c.expect) << c.pos;
}

TEST(Coalescer, EmptyPushCreatesNothing)
{
    auto& app = qv::testing::leaked_app();
    EventLog log(app);
    auto s = unique("empty");
    conout_push(app, kConsoleData, "p", s, "");
    EXPECT_EQ(conout_pending(app, "p", s), 0u);
    conout_flush(app, "p", s);
    EXPECT_TRUE(log.named("console-data").empty());
}

TEST(Coalescer, SmallPushesJoinIntoOneEventInOrder)
{
    auto& app = qv::testing::leaked_app();
    EventLog log(app);
    auto s = unique("small");
    for (int i = 0; i < 50; ++i)
        conout_push(app, kConsoleData, "p", s, std::to_string(i) + ",");
    ASSERT_TRUE(log.wait_for("console-data"));
    auto events = log.named("console-data");
    std::string expect;
    for (int i = 0; i < 50; ++i)
        expect += std::to_string(i) + ",";
    // The pushes all happened within far less than one tick on any sane machine; whatever the
    // split, the order and bytes must be exact.
    EXPECT_EQ(log.data_of("p", s), expect);
    EXPECT_LE(events.size(), 2u);
}

TEST(Coalescer, LargeOutputDrainsInCappedChunks)
{
    auto& app = qv::testing::leaked_app();
    EventLog log(app);
    auto s = unique("large");
    conout_push(app, kConsoleData, "p", s, std::string(300'000, 'x'));
    ASSERT_TRUE(log.wait_for("console-data", 2));
    auto events = log.named("console-data");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["data"].get<std::string>().size(), 262'144u);
    EXPECT_EQ(events[1].payload["data"].get<std::string>().size(), 37'856u);

    // A three-byte character starting at byte 262,143 ends the first chunk.
    log.clear();
    auto s2 = unique("straddle");
    std::string text(262'143, 'a');
    text += "\xE2\x82\xAC";
    text += std::string(10, 'b');
    conout_push(app, kConsoleData, "p", s2, text);
    ASSERT_TRUE(log.wait_for("console-data", 2));
    events = log.named("console-data");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["data"].get<std::string>().size(), 262'146u);
    EXPECT_EQ(events[1].payload["data"].get<std::string>(), std::string(10, 'b'));
}

TEST(Coalescer, BacklogKeepsNewestBytes)
{
    auto& app = qv::testing::leaked_app();
    auto s = unique("backlog");
    // Push under the emission path's feet is racy; a single push is measured before any tick
    // can take it only if the tick cannot run, so read the pending size via flush instead.
    EventLog log(app);
    std::string text(9'000'000, 'o');
    for (std::size_t i = 0; i < text.size(); i += 1000)
        text[i] = static_cast<char>('0' + (i / 1000) % 10);
    conout_push(app, kConsoleData, "p", s, text);
    // Everything emitted plus what is still pending is exactly the newest 4 MiB.
    conout_flush(app, "p", s);
    EXPECT_EQ(log.data_of("p", s), text.substr(text.size() - 4'194'304));
}

TEST(Coalescer, FlushEmitsEverythingAtOnceAndCloseComesLast)
{
    auto& app = qv::testing::leaked_app();
    EventLog log(app);
    auto s = unique("flush");
    conout_flush(app, "p", s);
    EXPECT_TRUE(log.all().empty());

    // Output pushed right before the close reaches the page before console-closed, whatever the
    // output thread is doing.
    for (int round = 0; round < 200; ++round) {
        log.clear();
        auto id = unique("close");
        conout_push(app, kConsoleData, "@c-1", id, "tail-" + std::to_string(round));
        emit_local_console_closed(app, "c-1", id, "the session ended");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        auto evs = log.all();
        ASSERT_GE(evs.size(), 2u);
        EXPECT_EQ(evs[0].name, "console-data");
        EXPECT_EQ(evs[0].payload["data"], "tail-" + std::to_string(round));
        EXPECT_EQ(evs[1].name, "console-closed");
        EXPECT_EQ(evs[1].payload, (Json { { "project", "@c-1" }, { "session", id }, { "reason", "the session ended" } }));
    }

    auto big = unique("big");
    log.clear();
    // 500,000 bytes taken by one flush come out as one event (no chunk cap).
    conout_limits().tick = std::chrono::milliseconds(16);
    conout_push(app, kConsoleData, "p", big, std::string(500'000, 'z'));
    conout_flush(app, "p", big);
    auto total = log.data_of("p", big).size();
    EXPECT_EQ(total, 500'000u);
}

TEST(Coalescer, TwoConsolesInOneTickGiveTwoEvents)
{
    auto& app = qv::testing::leaked_app();
    EventLog log(app);
    auto a = unique("a"), b = unique("b");
    conout_push(app, kConsoleData, "p", a, "one");
    conout_push(app, kConsoleData, "p", b, "two");
    ASSERT_TRUE(log.wait_for("console-data", 2));
    EXPECT_EQ(log.data_of("p", a), "one");
    EXPECT_EQ(log.data_of("p", b), "two");
}
