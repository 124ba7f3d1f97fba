#include "hostproto/protocol.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace qv;
using namespace qv::hostproto;

TEST(Scrollback, CapKeepsUpToTheLimitThenTheTailOnACharacterBoundary)
{
    std::string text(kScrollbackKeep + kScrollbackSlack - 1, 'a');
    append_scrollback_unlocked(text, "b");
    EXPECT_EQ(text.size(), kScrollbackKeep + kScrollbackSlack); // exactly at the bound: everything kept

    // One byte more: the cut would land inside a 3-byte character, which is dropped whole.
    std::string s(kScrollbackKeep + kScrollbackSlack - 3, 'a');
    std::size_t cut = s.size() + 4 - kScrollbackKeep; // where the cut lands after appending 4 bytes
    s.replace(cut - 1, 3, "\xE2\x82\xAC"); // a character straddling the cut
    append_scrollback_unlocked(s, "zzzz");
    EXPECT_LT(s.size(), kScrollbackKeep);
    EXPECT_NE(static_cast<unsigned char>(s[0]) & 0xC0, 0x80u);
    EXPECT_TRUE(s.ends_with("zzzz"));
    EXPECT_EQ(s.size(), kScrollbackKeep - 2);
}

TEST(Messages, KeysComeOutInAscendingOrderWithTheirDefaults)
{
    EXPECT_EQ(dump_json(started_message("s1", std::nullopt, "/w", "2026-01-02T03:04:05Z")),
        R"({"cwd":"/w","name":null,"sid":"s1","startedAt":"2026-01-02T03:04:05Z","type":"started"})");
    EXPECT_EQ(dump_json(snapshot_missing_message("x")), R"({"data":"","found":false,"sid":"x","type":"snapshot"})");
    EXPECT_EQ(dump_json(snapshot_message("x", "d", true, 5)),
        R"({"alive":true,"data":"d","found":true,"quietMs":5,"sid":"x","type":"snapshot"})");
    EXPECT_EQ(dump_json(hook_hello_message()), R"({"proto":2,"type":"hook-hello"})");
    EXPECT_EQ(dump_json(hello_request("t", "f")), R"({"fp":"f","op":"hello","token":"t"})");
    EXPECT_EQ(dump_json(hello_message(7, Json::array(), Json::array(), Json::array())),
        std::string(R"({"hooks":[],"pid":7,"proto":2,"reports":[],"sessions":[],"type":"hello","version":")")
            + QV_VERSION + "\"}");
}

TEST(Messages, FieldReadersTakeDefaultsForMissingOrMistypedValues)
{
    Json j = Json::parse(R"({"a":"x","n":-1,"f":1.5,"u":70000,"b":true,"s":"true"})");
    EXPECT_EQ(str_field(j, "a"), "x");
    EXPECT_EQ(str_field(j, "n", "d"), "d");
    EXPECT_FALSE(uint_field(j, "n"));
    EXPECT_FALSE(uint_field(j, "f"));
    EXPECT_EQ(uint_field(j, "u"), 70000u);
    EXPECT_TRUE(bool_field(j, "b"));
    EXPECT_FALSE(bool_field(j, "s"));
    EXPECT_FALSE(opt_str_field(Json::array(), "a"));
}

namespace {
struct SocketPair {
    int a, b;
    SocketPair()
    {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair()
    {
        ::close(a);
        if (b >= 0)
            ::close(b);
    }
};
}

TEST(LineReader, SplitsLinesAndRefusesInvalidUtf8AndOverlongLines)
{
    {
        SocketPair sp;
        ASSERT_TRUE(write_all(sp.b, "one\ntwo\nlast"));
        ::close(sp.b);
        sp.b = -1;
        LineReader r(sp.a);
        EXPECT_EQ(**r.next_line(), "one");
        EXPECT_EQ(**r.next_line(), "two");
        EXPECT_EQ(**r.next_line(), "last");
        auto end = r.next_line();
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
    }
    {
        SocketPair sp;
        ASSERT_TRUE(write_all(sp.b, "ok\n\xff\xfe\n"));
        LineReader r(sp.a);
        EXPECT_EQ(**r.next_line(), "ok");
        EXPECT_FALSE(r.next_line());
    }
    {
        SocketPair sp;
        ASSERT_TRUE(write_all(sp.b, std::string(100, 'x')));
        LineReader r(sp.a, 64);
        r.set_timeout_ms(2000);
        auto line = r.next_line();
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error().message, "the line is too long");
    }
    {
        SocketPair sp;
        LineReader r(sp.a);
        r.set_timeout_ms(50);
        auto line = r.next_line();
        ASSERT_FALSE(line);
        EXPECT_EQ(line.error().message, "timed out");
    }
}

TEST(Messages, OutputLinesMatchTheJsonWriterAndReadBack)
{
    std::vector<std::string> texts { "", "plain", "q\"b\\s/", "\x1b[1mbold\x1b[0m\r\n\t\b\f\x01\x1f\x7f",
        "\xE2\x82\xAC \xF0\x9F\x98\x80", std::string("nul\0in", 6) };
    // Each byte that needs escaping at every place within and across 8-byte words.
    for (char special : { '"', '\\', '\x1f', '\0', '\n' })
        for (std::size_t at = 0; at < 19; ++at) {
            std::string t(19, 'x');
            t[at] = special;
            texts.push_back(t);
            texts.push_back(t + "\xC3\xA9" + t);
        }
    for (const auto& text : texts) {
        auto line = data_line("s\"1", text);
        EXPECT_EQ(line, json_line(data_message("s\"1", text))) << text;
        DataLine back;
        ASSERT_TRUE(read_data_line(std::string_view(line).substr(0, line.size() - 1), back)) << line;
        EXPECT_EQ(back.sid, "s\"1");
        EXPECT_EQ(back.data, text);
    }
    // Escapes another writer may use read as JSON reads them.
    DataLine d;
    ASSERT_TRUE(read_data_line(R"({"data":"\u00e9\u20AC\/\u0041","sid":"","type":"data"})", d));
    EXPECT_EQ(d.data, "\xC3\xA9\xE2\x82\xAC/A");
    // Anything but that exact form is left to the JSON reader.
    for (std::string_view other : { R"({"type":"data","sid":"s","data":"x"})",
             R"({"data":"x","sid":"s","type":"data"} )", R"({"data":"x","sid":"s","type":"data"}{})",
             R"({"data":"\ud83d\ude00","sid":"s","type":"data"})", R"({"data":"\q","sid":"s","type":"data"})",
             "{\"data\":\"a\tb\",\"sid\":\"s\",\"type\":\"data\"}", R"({"data":"x","sid":"s","type":"done"})",
             R"({"data":"\u12","sid":"s","type":"data"})", R"({"data":"x","sid":"s")" })
        EXPECT_FALSE(read_data_line(other, d)) << other;
}
