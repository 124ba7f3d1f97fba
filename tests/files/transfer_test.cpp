#include "files/path_ops.hpp"
#include "files/transfer.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

class Transfer : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override { undo_journal().clear(); }
};

TEST_F(Transfer, FreeNamesForCopies)
{
    struct Case {
        std::vector<std::string> present;
        std::string name, expected;
    };
    const Case cases[] = {
        { {}, "notes.txt", "notes.txt" },
        { { "notes.txt", "notes (2).txt" }, "notes.txt", "notes (3).txt" },
        { { ".gitignore" }, ".gitignore", ".gitignore (2)" },
        { { "archive.tar.gz" }, "archive.tar.gz", "archive.tar (2).gz" },
        { { "dot." }, "dot.", "dot (2)." },
        { { "plain" }, "plain", "plain (2)" },
    };
    for (const auto& c : cases) {
        TempDir src, dst;
        qvtest::write_text(src / c.name, "data");
        for (const auto& p : c.present)
            qvtest::write_text(dst / p, "old");
        ASSERT_TRUE(copy_items({ src / c.name }, dst.path()));
        EXPECT_EQ(qvtest::read_text(dst / c.expected), "data") << c.name;
        for (const auto& p : c.present)
            EXPECT_EQ(qvtest::read_text(dst / p), "old");
    }
}

TEST_F(Transfer, DuplicateNamesAndErrors)
{
    TempDir t;
    qvtest::write_text(t / "report.pdf", "pdf");
    for (const char* expected : { "report - Copy.pdf", "report - Copy (2).pdf", "report - Copy (3).pdf" }) {
        ASSERT_TRUE(duplicate_items({ t / "report.pdf" }));
        EXPECT_EQ(qvtest::read_text(t / expected), "pdf");
    }
    EXPECT_EQ(undo_journal().peek().undo, "Copy 1 item");
    EXPECT_EQ(duplicate_items({ "/" }).error().message, "/ has no parent folder");
    EXPECT_EQ(duplicate_items({ t / "x/.." }).error().message, t / "x/.." + " has no name");
    auto e = duplicate_items({ t / "missing.txt" });
    EXPECT_EQ(e.error().message, "cannot duplicate missing.txt: No such file or directory (os error 2)");
}

TEST_F(Transfer, CopyKeepsTreeModesAndLinks)
{
    TempDir t;
    qvtest::make_dirs(t / "src/inner");
    qvtest::write_text(t / "src/inner/f.sh", "#!/bin/sh\n");
    ::chmod((t / "src/inner/f.sh").c_str(), 0755);
    qvtest::write_text(t / "src/.hidden", "h");
    // A link to a parent folder must be copied as a link, not walked.
    ASSERT_EQ(::symlink("..", (t / "src/inner/up").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", (t / "src/outside").c_str()), 0);
    qvtest::make_dirs(t / "dst");
    ASSERT_TRUE(copy_items({ t / "src" }, t / "dst"));
    struct stat st;
    ASSERT_EQ(::stat((t / "dst/src/inner/f.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(qvtest::read_text(t / "dst/src/.hidden"), "h");
    char buf[64] = {};
    ASSERT_GT(::readlink((t / "dst/src/inner/up").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "..");
    ASSERT_EQ(::lstat((t / "dst/src/outside").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

namespace {
// A chain of folders "d/d/d/..." of the given depth with a file "f" at the bottom, made through
// descriptors so it may be deeper than any path the system takes.
void make_deep(const std::string& top, int depth)
{
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    int f = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(f, "end", 3), 3);
    ::close(f);
    ::close(fd);
}

// Depth of such a chain and the text of its bottom file.
std::pair<int, std::string> read_deep(const std::string& top)
{
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    char buf[8] = {};
    int f = ::openat(fd, "f", O_RDONLY);
    if (f >= 0) {
        (void)!::read(f, buf, sizeof buf - 1);
        ::close(f);
    }
    ::close(fd);
    return { depth, buf };
}
} // namespace

TEST_F(Transfer, CopiesAndRemovesTreesOfAnyDepth)
{
    // Deeper than the longest path and than the descriptors a walk could hold open at once.
    constexpr int kDepth = 3000;
    TempDir t;
    make_deep(t / "deep", kDepth);
    qvtest::make_dirs(t / "dst");
    auto copied = copy_items({ t / "deep" }, t / "dst");
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(read_deep(t / "dst/deep"), std::make_pair(kDepth, std::string("end")));
    auto duplicated = duplicate_items({ t / "deep" });
    ASSERT_TRUE(duplicated) << duplicated.error().message;
    EXPECT_EQ(read_deep(t / "deep - Copy"), std::make_pair(kDepth, std::string("end")));
    for (const char* p : { "deep", "dst/deep", "deep - Copy" }) {
        auto removed = remove_tree(t / p);
        ASSERT_TRUE(removed) << p << ": " << removed.error().message;
        EXPECT_FALSE(qvtest::exists(t / p)) << p;
    }
}

TEST_F(Transfer, RefusesCopyingAFolderIntoItself)
{
    TempDir t;
    qvtest::make_dirs(t / "a/b");
    qvtest::write_text(t / "a/f", "f");
    EXPECT_EQ(
        copy_items({ t / "a" }, t / "a/b").error().message, "cannot copy a: a folder cannot be copied into itself");
    EXPECT_EQ(copy_items({ t / "a" }, t / "a").error().message, "cannot copy a: a folder cannot be copied into itself");
    EXPECT_EQ(
        move_items({ t / "a" }, t / "a/b").error().message, "cannot move a: a folder cannot be moved into itself");
    EXPECT_EQ(qvtest::names_in(t / "a/b"), std::vector<std::string> {});
    EXPECT_EQ(undo_journal().undo_size(), 0u);
}

TEST_F(Transfer, MoveRenamesAndRecordsPairs)
{
    TempDir t;
    qvtest::make_dirs(t / "a");
    qvtest::write_text(t / "a/f.txt", "f");
    // Moving into its own folder gives a numbered name.
    ASSERT_TRUE(move_items({ t / "a/f.txt" }, t / "a"));
    EXPECT_TRUE(qvtest::exists(t / "a/f (2).txt"));
    EXPECT_FALSE(qvtest::exists(t / "a/f.txt"));
    EXPECT_EQ(move_items({ t / "a/f (2).txt" }, t / "nope").error().message, t / "nope" + " is not a folder");
    EXPECT_EQ(move_items({ "/" }, t / "a").error().message, "/ has no name");
    // An empty list still records an (empty) operation.
    ASSERT_TRUE(move_items({}, t / "a"));
    EXPECT_EQ(undo_journal().peek().undo, "Move 0 items");
}

TEST_F(Transfer, StopsAtFirstFailureAndRecordsOnlyWhatHappened)
{
    TempDir t;
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(t / "one", "1");
    qvtest::write_text(t / "three", "3");
    auto r = copy_items({ t / "one", t / "two", t / "three" }, t / "dst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "copied 1 of 3 items; cannot copy two: No such file or directory (os error 2)");
    EXPECT_EQ(qvtest::names_in(t / "dst"), std::vector<std::string> { "one" });
    EXPECT_EQ(undo_journal().peek().undo, "Copy 1 item");
    ASSERT_TRUE(undo_journal().undo());
    EXPECT_EQ(qvtest::names_in(t / "dst"), std::vector<std::string> {});
}

TEST_F(Transfer, MoveAcrossVolumesCopiesThenRemoves)
{
    struct stat a, b;
    const char* shm = "/dev/shm";
    TempDir t;
    if (::stat(shm, &a) != 0 || ::stat(t.path().c_str(), &b) != 0 || a.st_dev == b.st_dev || ::access(shm, W_OK) != 0)
        GTEST_SKIP() << "no second writable volume";
    std::string other = std::string(shm) + "/qv-files-move-" + std::to_string(::getpid());
    qvtest::make_dirs(other);
    qvtest::make_dirs(t / "tree/sub");
    qvtest::write_text(t / "tree/sub/f", "data");
    auto r = move_items({ t / "tree" }, other);
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(qvtest::read_text(other + "/tree/sub/f"), "data");
    EXPECT_FALSE(qvtest::exists(t / "tree"));
    // Undone the way it was made: copied back, and the moved copy removed.
    auto u = undo_journal().undo();
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(qvtest::read_text(t / "tree/sub/f"), "data");
    EXPECT_FALSE(qvtest::exists(other + "/tree"));
    qvtest::sh("rm -rf '" + other + "'");
}

TEST_F(Transfer, RenamePathNeverReplaces)
{
    TempDir t;
    qvtest::write_text(t / "a", "a");
    qvtest::write_text(t / "b", "b");
    EXPECT_EQ(rename_path(t / "a", t / "b").error().message, "File exists (os error 17)");
    EXPECT_TRUE(rename_path(t / "a", t / "a"));
    EXPECT_TRUE(rename_path(t / "a", t / "c"));
    EXPECT_EQ(qvtest::read_text(t / "b"), "b");
    EXPECT_EQ(remove_tree("/").error().message, "Device or resource busy (os error 16)");
}
