#include "desktop/gtk_desktop.hpp"

#include <gtest/gtest.h>

using namespace qv::os::gtk;

TEST(ClipboardFormats, FileListsBothWays)
{
    std::vector<std::string> paths = { "/tmp/a b.txt", "/home/u/ü.png" };
    auto gnome = gnome_copied_files_text(paths, true);
    EXPECT_EQ(gnome, "cut\nfile:///tmp/a%20b.txt\nfile:///home/u/%C3%BC.png");
    EXPECT_EQ(gnome_copied_files_text(paths, false).rfind("copy\n", 0), 0u);
    EXPECT_EQ(uri_list_text(paths), "file:///tmp/a%20b.txt\r\nfile:///home/u/%C3%BC.png\r\n");

    auto back = parse_gnome_copied_files(gnome);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, paths);
    EXPECT_TRUE(back->second);
    EXPECT_EQ(parse_uri_list("# comment\r\nfile:///tmp/a%20b.txt\r\nhttp://not.a/file\r\n\r\n"),
        std::vector<std::string> { "/tmp/a b.txt" });

    for (const char* bad : { "", "copy", "move\nfile:///tmp/x", "copy\nhttp://x/y" })
        EXPECT_FALSE(parse_gnome_copied_files(bad)) << bad;
}
