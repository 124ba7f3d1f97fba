#include "ptyhost/driver.hpp"
#include "ptyhost/sessions.hpp"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::ptyhost;
using namespace qv::hostproto;

TEST(PlainTail, NormalisesTerminalOutputForMarkerSearches)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        { "\x1b[1;32mWelcome to \x1b[0m\x1b[38;5;208mClaude\x1b[0m", "welcometoclaude" },
        { "\x1b]0;title\x07"
          "after",
            "after" },
        { "\x1b]8;;http://x\x1b\\link", "link" }, // OSC ended by ESC backslash
        { "a\x1bxb", "axb" }, // lone ESC dropped, next character kept
        { "tail\x1b", "tail" },
        { "tail\x1b[12", "tail" }, // unfinished sequence dropped
        { "A\tB\r\nC\xC2\xA0"
          "D\xE3\x80\x80"
          "E",
            "abcde" }, // white space incl. no-break and ideographic
        { "x\x01\x7f\xC2\x85y", "xy" }, // controls, including C1
        { "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9" }, // non-ASCII lower case
        { "\xC4\xB0", "i\xCC\x87" }, // one character becomes two
        { "Bypass Permissions", "bypasspermissions" },
    };
    for (auto& c : cases)
        EXPECT_EQ(plain_tail(c.in), c.out) << c.in;
}

TEST(PlainTail, WindowHoldsTheLastNPlusOneCharacters)
{
    EXPECT_EQ(char_window("abcdef", 2), "def");
    EXPECT_EQ(char_window("ab", 2), "ab");
    EXPECT_EQ(char_window("x\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(DecodeOutput, CarriesSplitCharactersAndReplacesInvalidBytes)
{
    std::string carry;
    EXPECT_EQ(decode_output(carry, "ab\xE2\x82"), "ab");
    EXPECT_EQ(carry, "\xE2\x82");
    EXPECT_EQ(decode_output(carry,
                  "\xAC"
                  "c"),
        "\xE2\x82\xAC"
        "c");
    EXPECT_TRUE(carry.empty());
    // The bytes after an invalid sequence wait for the next read.
    EXPECT_EQ(decode_output(carry,
                  "a\xFF"
                  "b"),
        "a\xEF\xBF\xBD");
    EXPECT_EQ(carry, "b");
    EXPECT_EQ(decode_output(carry, "c"), "bc");
    EXPECT_EQ(decode_output(carry, "\xE2\x28\xA1"), "\xEF\xBF\xBD");
    EXPECT_EQ(carry, "(\xA1");
    EXPECT_EQ(decode_output(carry, ""), "(\xEF\xBF\xBD");
    EXPECT_EQ(decode_output(carry, "\xED\xA0\x80"), "\xEF\xBF\xBD"); // surrogate: one U+FFFD per byte
    EXPECT_EQ(decode_output(carry, ""), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_output(carry, ""), "\xEF\xBF\xBD");
    EXPECT_TRUE(carry.empty());
    // Output that is nothing but invalid bytes never piles up beyond one read.
    std::string junk(kReadChunk, '\xFF');
    for (int i = 0; i < 50; ++i)
        (void)decode_output(carry, junk);
    EXPECT_LE(carry.size(), kReadChunk);
}

TEST(StartCommand, EchoedLineHidesTheMarkersThatTheShellPrints)
{
    auto line = start_command("claude", fs::path("/tmp/it's here/s.json"));
    EXPECT_EQ(line,
        "claude --dangerously-skip-permissions --settings '/tmp/it'\\''s here/s.json' && echo __TBX''_DONE_0__ || "
        "echo __TBX''_DONE_1__");
    EXPECT_EQ(line.find(kDoneMarkerClean), std::string::npos);
    EXPECT_EQ(line.find(kDoneMarkerError), std::string::npos);
    EXPECT_EQ(start_command("'/opt/c l/claude'", std::nullopt),
        "'/opt/c l/claude' --dangerously-skip-permissions && echo __TBX''_DONE_0__ || echo __TBX''_DONE_1__");
}

TEST(SessionFiles, NamesScriptsAndSettingsTakeTheirShape)
{
    EXPECT_EQ(settings_file_name("a/../b c"), "session-a____b_c.settings.json");
    EXPECT_EQ(settings_file_name("Ok-1_x"), "session-Ok-1_x.settings.json");
    // One "_" per character, not per byte.
    EXPECT_EQ(settings_file_name("é€😀x"), "session-___x.settings.json");
    EXPECT_EQ(helper_script("/opt/q v/quorvane", "done"), "#!/bin/sh\nexec '/opt/q v/quorvane' --hook done \"$@\"\n");
    EXPECT_EQ(session_tools_dir("pty-host-v2.json"), fs::path(".") / "session-tools");
    EXPECT_EQ(session_tools_dir("/d/pty-host-v2.json"), fs::path("/d/session-tools"));

    Json s = settings_json("/d/session-tools/tbx-status");
    std::string text = dump_json(s, 2);
    EXPECT_LT(text.find("Notification"), text.find("SessionEnd"));
    EXPECT_LT(text.find("SessionStart"), text.find("\"Stop\""));
    EXPECT_LT(text.find("\"Stop\""), text.find("UserPromptSubmit"));
    EXPECT_EQ(s["hooks"]["Stop"][0]["hooks"][0]["command"], "'/d/session-tools/tbx-status' Stop");
    EXPECT_EQ(s["hooks"]["Stop"][0]["hooks"][0]["type"], "command");
    EXPECT_EQ(s["hooks"].size(), 5u);
    EXPECT_EQ(s["skipDangerousModePermissionPrompt"], true);
    EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_timestamp(951782400), "2000-02-29T00:00:00Z");
}
