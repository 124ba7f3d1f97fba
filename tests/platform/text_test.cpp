#include "platform/clone.hpp"
#include "platform/icons.hpp"
#include "platform/text.hpp"

#include <gtest/gtest.h>

using namespace qv::platform;

TEST(Text, SlugFromName)
{
    const std::pair<const char*, const char*> cases[] = {
        { "My App!", "my-app" }, { "Tool.2_Beta-X", "tool.2_beta-x" }, { "a  b", "a--b" },
        { "\xC3\x9C"
          "ber Caf\xC3\xA9",
            "ber-caf" }, // Über Café
        { "\xE2\x84\xAA"
          "elvin",
            "kelvin" }, // Kelvin sign lower-cases to k
        { "\xC4\xB0x", "i-x" }, // capital I with dot: i and a combining dot
        { "!!!", "" }, { "--a--", "a" }, { "--D\xC3\xA9j\xC3\xA0 vu--", "d-j--vu" }, // Déjà vu
        { "\xF0\x9F\x98\x80 smile", "smile" }, // emoji: one hyphen per character, trimmed
    };
    for (const auto& [name, slug] : cases)
        EXPECT_EQ(slug_from_name(name), slug) << name;
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly)
{
    EXPECT_EQ(trim_unicode(" \t\r\n\xC2\xA0\xE3\x80\x80"
                           "tok en\xE2\x80\xA8\x0B"),
        "tok en");
    EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                           "x"),
        "\xE2\x80\x8B"
        "x"); // zero-width space is no white space
    EXPECT_EQ(trim_unicode("\xE2\x80\x83 Hello World \xC2\xA0"), "Hello World");
    EXPECT_EQ(trim_unicode(" \n "), "");
    EXPECT_EQ(trim_unicode("\xFF a \xFF"), "\xFF a \xFF");
}

TEST(Text, TestWindowLabels)
{
    EXPECT_EQ(test_window_label("my app"), "test-my-app");
    EXPECT_EQ(test_window_label("my.app"), "test-my-app");
    EXPECT_EQ(test_window_label("a_b-c"), "test-a-b-c");
    EXPECT_EQ(test_window_label("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 2"),
        "test-\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-2");
    // Vowel signs and other marks of the Alphabetic property are kept, as are numbers of
    // every kind; symbols and punctuation are not.
    EXPECT_EQ(test_window_label("हिंदी"), "test-हिंदी");
    EXPECT_EQ(test_window_label("Ⅻ½٣"), "test-Ⅻ½٣");
    EXPECT_EQ(test_window_label("a€b·c\xCC\x81"), "test-a-b-c-"); // a combining accent is no letter
}

TEST(Text, ImageKindsAndExtensions)
{
    const std::pair<std::string, const char*> kinds[] = {
        { std::string("\x89PNG", 4), "png" },
        { std::string("\xFF\xD8\xFF", 3), "jpg" },
        { "GIF89a", "gif" },
        { std::string("RIFF\0\0\0\0WEBPx", 13), "webp" },
        { std::string("RIFF\0\0\0\0WEBP", 12), "" },
        { "BM", "bmp" },
        { "B", "" },
        { std::string("\x89PN", 3), "" },
        { "<html>", "" },
    };
    for (const auto& [bytes, kind] : kinds)
        EXPECT_EQ(image_kind(bytes).value_or(""), kind) << bytes;

    EXPECT_EQ(icon_extension("/x/PHOTO.JPG"), "jpg");
    EXPECT_EQ(icon_extension("/x/noext"), "png");
    EXPECT_EQ(icon_extension("/x/.hidden"), "png");
    EXPECT_EQ(icon_extension("/x/a.tar.GZ"), "gz");
    EXPECT_EQ(icon_extension("/x/trailing."), "");
}

TEST(Text, CloneCommandKeepsTheTokenOffTheCommandLine)
{
    EXPECT_EQ(clone_url("http://h:8080/prefix", "my app"), "http://h:8080/prefix/git/my%20app.git");
    GitCommand g = clone_command("http://h/git/a.git", "/tmp/a", "s3cret-token");
    for (const auto& arg : g.argv)
        EXPECT_EQ(arg.find("s3cret-token"), std::string::npos) << arg;
    EXPECT_EQ(g.argv, (std::vector<std::string> { "git", "clone", "--", "http://h/git/a.git", "/tmp/a" }));
    bool prompt_off = false;
    for (const auto& [k, v] : g.env) {
        if (k == "GIT_TERMINAL_PROMPT")
            prompt_off = v == "0";
        if (k != kCloneTokenVariable) {
            EXPECT_EQ(v.find("s3cret-token"), std::string::npos) << k;
        }
    }
    EXPECT_TRUE(prompt_off);

    for (const char* bad : { "", ".", "..", "a/b", "../x", "/abs" })
        EXPECT_FALSE(slug_is_folder_name(bad)) << bad;
    for (const char* good : { "alpha", "my app", "..x", "\xC3\xA9t\xC3\xA9" })
        EXPECT_TRUE(slug_is_folder_name(good)) << good;
}
