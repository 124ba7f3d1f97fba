// The page form of paths: valid UTF-8 whatever the bytes, and mapped back exactly.
#include "core/page_path.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>
#include <random>

using namespace qv;

TEST(PagePath, EveryByteStringComesBackExactly)
{
    const std::string e80 = "\xF4\x8F\xBE\x80", eff = "\xF4\x8F\xBF\xBF", ef4 = "\xF4\x8F\xBF\xB4",
                      e8f = "\xF4\x8F\xBE\x8F", ebe = "\xF4\x8F\xBF\x83"; // escapes of 0x80, 0xFF, 0xF4, 0x8F, 0xC3
    struct Case {
        const char* what;
        std::string bytes, page;
    } cases[] = {
        { "plain", "/home/a/b c.txt", "/home/a/b c.txt" },
        { "valid non-ASCII", "/h/caf\xC3\xA9/\xE6\x97\xA5.txt", "/h/caf\xC3\xA9/\xE6\x97\xA5.txt" },
        { "a byte that starts nothing", "/h/\xFF", "/h/" + eff },
        { "Latin-1", "/h/caf\xE9", "/h/caf\xF4\x8F\xBF\xA9" },
        { "a lone continuation byte", "a\x80z", "a" + e80 + "z" },
        { "a character cut at the end", "a\xC3", "a" + ebe },
        { "an overlong form", "\xC0\xAF", "\xF4\x8F\xBF\x80\xF4\x8F\xBE\xAF" },
        { "a surrogate", "\xED\xA0\x80", "\xF4\x8F\xBF\xAD\xF4\x8F\xBE\xA0" + e80 },
        // Valid names that hold what looks like an escape: escaped byte by byte themselves.
        { "a real U+10FF80", "x" + e80, "x" + ef4 + e8f + "\xF4\x8F\xBE\xBE" + e80 },
        { "a real U+10FFFF", eff, ef4 + e8f + "\xF4\x8F\xBE\xBF" + "\xF4\x8F\xBE\xBF" },
        { "U+10FF7F, just below the range", "\xF4\x8F\xBD\xBF", "\xF4\x8F\xBD\xBF" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_to_page(c.bytes), c.page) << c.what;
        EXPECT_TRUE(is_valid_utf8(path_to_page(c.bytes))) << c.what;
        EXPECT_EQ(path_from_page(c.page), c.bytes) << c.what;
    }
    // Any bytes at all, with the troublesome ones made common.
    std::mt19937 rng(58);
    const unsigned char pool[] = { 'a', '/', 0x80, 0xBF, 0xC3, 0xA9, 0xE6, 0xED, 0xF0, 0xF4, 0x8F, 0xBE, 0xBF, 0xFF };
    for (int i = 0; i < 20000; ++i) {
        std::string s(rng() % 12, '\0');
        for (auto& ch : s)
            ch = static_cast<char>(rng() % 3 ? pool[rng() % sizeof pool] : rng() % 256);
        auto page = path_to_page(s);
        ASSERT_TRUE(is_valid_utf8(page)) << i;
        ASSERT_EQ(path_from_page(page), s) << i;
        // Valid UTF-8 is its own page form unless it holds the escape range.
        if (is_valid_utf8(s) && s.find("\xF4\x8F\xBE") == std::string::npos && s.find("\xF4\x8F\xBF") == std::string::npos) {
            ASSERT_EQ(page, s) << i;
        }
    }
}

TEST(PagePath, AnswersHaveEveryStringInPageForm)
{
    OrderedJson j = { { "dir", "/h/\xFF" }, { "n", 3 }, { "list", { "ok", "a\xE9" } }, { "\xFE key", true },
        { "nested", { { "path", "/x/\xC3" } } } };
    paths_to_page(j);
    EXPECT_EQ(j.dump(), OrderedJson({ { "dir", path_to_page("/h/\xFF") }, { "n", 3 },
                                         { "list", { "ok", path_to_page("a\xE9") } }, { path_to_page("\xFE key"), true },
                                         { "nested", { { "path", path_to_page("/x/\xC3") } } } })
                            .dump());
}
