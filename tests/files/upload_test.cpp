#include "files/upload.hpp"
#include "fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

TEST(Upload, OnlyTheLastNameComponentIsKept)
{
    struct Case {
        const char* name;
        const char* saved; // nullptr: refused
    } cases[] = {
        { "notes.txt", "notes.txt" },
        { "sub\\evil.txt", "evil.txt" },
        { "..\\evil.txt", "evil.txt" },
        { "../../evil.txt", "evil.txt" },
        { "/etc/passwd", "passwd" },
        { "C:\\Users\\x\\a.png", "a.png" },
        { ".env", ".env" },
        { "", nullptr },
        { "..", nullptr },
        { "a/..", nullptr },
        { "dir/", nullptr },
        { "dir\\.", nullptr },
    };
    for (const auto& c : cases) {
        auto n = upload_file_name(c.name);
        if (c.saved)
            EXPECT_EQ(n.value_or("<none>"), c.saved) << c.name;
        else
            EXPECT_FALSE(n) << c.name;
    }
}

TEST(Upload, SavesUnderAFreeNameAndNeverOverwrites)
{
    TempDir t;
    qvtest::write_text(t / "notes.txt", "one");
    qvtest::write_text(t / "notes (2).txt", "two");
    auto saved = save_into_folder(t.path(), "..\\notes.txt", "three");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, t / "notes (3).txt");
    EXPECT_EQ(qvtest::read_text(t / "notes.txt"), "one");
    EXPECT_EQ(qvtest::read_text(*saved), "three");

    EXPECT_EQ(*save_into_folder(t.path(), ".env", "A=1"), t / ".env");
    EXPECT_EQ(*save_into_folder(t.path(), ".env", "A=2"), t / ".env (2)");
    // A dangling link holds its name: writing through it could create a file elsewhere.
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "link.txt").c_str()), 0);
    EXPECT_EQ(*save_into_folder(t.path(), "link.txt", "x"), t / "link (2).txt");
    EXPECT_FALSE(qvtest::exists(t / "elsewhere"));

    EXPECT_EQ(save_into_folder(t / "notes.txt", "a", "").error().message, t / "notes.txt" + " is not a folder");
    EXPECT_EQ(save_into_folder(t.path(), "x/..", "").error().message, "not a valid filename");
}

TEST(Upload, DropsAboveTheLimitAreRefusedWithTheirSize)
{
    EXPECT_TRUE(check_drop_size("a.bin", kDropUploadMaxBytes));
    auto r = check_drop_size("a.bin", kDropUploadMaxBytes + 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "a.bin is too big to drop in this way (16 MB)");
    EXPECT_EQ(
        check_drop_size("b.iso", 8589934593ull).error().message, "b.iso is too big to drop in this way (8192 MB)");
}

TEST(Upload, PickedFilesAreCopiedOrSkipped)
{
    TempDir t;
    qvtest::make_dirs(t / "in");
    qvtest::make_dirs(t / "dest");
    qvtest::write_text(t / "in/a.txt", "alpha");
    qvtest::write_text(t / "in/b.txt", "beta");
    qvtest::write_text(t / "dest/a.txt", "kept");
    {
        // Sparse: 8 GiB and one byte, never read.
        int fd = ::open((t / "in/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, 8589934593ll), 0);
        ::close(fd);
    }
    auto r = upload_files(t / "dest", { t / "in/a.txt", t / "in/huge.bin", t / "in/b.txt" });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->saved, (std::vector<std::string> { t / "dest/a (2).txt", t / "dest/b.txt" }));
    EXPECT_EQ(r->skipped, (std::vector<std::string> { "huge.bin — 8192 MB is too big to copy in this way" }));
    EXPECT_EQ(qvtest::read_text(t / "dest/a (2).txt"), "alpha");
    EXPECT_EQ(qvtest::read_text(t / "dest/a.txt"), "kept");

    auto gone = upload_files(t / "deleted", { t / "in/a.txt", t / "in/b.txt" });
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->saved.empty());
    EXPECT_EQ(gone->skipped,
        (std::vector<std::string> { t / "deleted" + " is not a folder", t / "deleted" + " is not a folder" }));

    auto unreadable = upload_files(t / "dest", { t / "in/missing.txt" });
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "No such file or directory (os error 2)");
}
