#include "transfers/names.hpp"

#include <gtest/gtest.h>

using namespace qv::transfers;

TEST(ContentDisposition, NamesThePlainFileOrNothing)
{
    const std::string n200(196, 'a');
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> name;
    } cases[] = {
        { std::nullopt, std::nullopt },
        { "attachment; filename=full.tar.gz", "full.tar.gz" },
        { "attachment; filename=\"full.tar.gz\"", "full.tar.gz" },
        { "attachment; FILENAME=full.tar.gz", "full.tar.gz" },
        { "attachment; filename*=UTF-8''a%20b.tar.gz", "a%20b.tar.gz" },
        { "attachment; filename=a.tar.gz; filename*=UTF-8''b.tar.gz", "b.tar.gz" },
        { "attachment; filename*=UTF-8''b.tar.gz; filename=a.tar.gz", "b.tar.gz" },
        { "attachment; filename=a.tar.gz; filename=c.tar.gz", "c.tar.gz" },
        { "attachment; filename=ok.tar.gz; filename*=UTF-8''a/b.tar.gz", std::nullopt },
        { "attachment; filename=\"x;y.tar.gz\"", "x" },
        { "attachment; filename=.hidden", std::nullopt },
        { "attachment; filename=a/b", std::nullopt },
        { "attachment; filename=a\\b", std::nullopt },
        { "attachment; filename=c:full.tar.gz", std::nullopt },
        { "attachment; filename=a..b.tar.gz", std::nullopt },
        { "attachment; filename=../../etc/passwd", std::nullopt },
        { "attachment; filename*=UTF-8''..%2F..%2Fx", std::nullopt },
        { "attachment; filename=\"  \"", std::nullopt },
        { "attachment", std::nullopt },
        { "attachment; filename=" + n200 + ".bin", n200 + ".bin" },
        { "attachment; filename=" + n200 + "a.bin", std::nullopt },
    };
    for (const auto& c : cases) {
        auto got = content_disposition_filename(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
        EXPECT_EQ(got, c.name) << (c.value ? *c.value : "(none)");
    }
}

TEST(ContentDisposition, OnlyVisibleAsciiCounts)
{
    EXPECT_TRUE(is_visible_ascii("attachment;\tfilename=a.tar.gz"));
    EXPECT_FALSE(is_visible_ascii("attachment; filename=\xC3\xA9.tar.gz"));
    EXPECT_FALSE(is_visible_ascii(std::string("a\x7f", 2)));
}

TEST(Names, TemporaryNameReplacesTheExtension)
{
    EXPECT_EQ(part_name("backup.tar.gz"), "backup.tar.part");
    EXPECT_EQ(part_name("latest"), "latest.part");
    EXPECT_EQ(part_name(".env"), ".env.part");
    EXPECT_EQ(part_name("/tmp/x.y/latest"), "/tmp/x.y/latest.part");
    EXPECT_EQ(part_name("/tmp/full.tar.gz"), "/tmp/full.tar.part");
}

TEST(Names, PlainFileNamesNeverLeaveTheFolder)
{
    EXPECT_EQ(plain_file_name("tembrix-backup-20260101000000.tar.gz"), "tembrix-backup-20260101000000.tar.gz");
    EXPECT_EQ(plain_file_name("../../x.tar.gz"), "x.tar.gz");
    EXPECT_EQ(plain_file_name("..\\..\\x.tar.gz"), "x.tar.gz");
    EXPECT_EQ(plain_file_name("/etc/passwd"), "passwd");
    EXPECT_EQ(plain_file_name(".."), std::nullopt);
    EXPECT_EQ(plain_file_name("a/.."), std::nullopt);
    EXPECT_EQ(plain_file_name(""), std::nullopt);
    EXPECT_EQ(plain_file_name("dir/"), std::nullopt);
    EXPECT_EQ(last_piece("docs/readme.md"), "readme.md");
    EXPECT_EQ(last_piece("readme.md"), "readme.md");
    EXPECT_EQ(last_piece("src/ui/"), "");
}
