#include "files/rename.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

using namespace qv::files;
using qvtest::TempDir;

class Rename : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override { undo_journal().clear(); }
};

TEST_F(Rename, SingleRename)
{
    TempDir t;
    qvtest::write_text(t / "x.txt", "x");
    qvtest::write_text(t / "taken.txt", "t");
    auto e = rename_item(t / "x.txt", "sub/y.txt");
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(e->name, "y.txt");
    EXPECT_EQ(e->path, t / "y.txt");
    EXPECT_EQ(e->size, 1u);
    EXPECT_FALSE(e->dir);
    EXPECT_FALSE(e->is_symlink);
    // Its own name passes and is recorded.
    ASSERT_TRUE(rename_item(t / "y.txt", "y.txt"));
    EXPECT_EQ(undo_journal().undo_size(), 2u);

    struct Case {
        std::string path, name, error;
    };
    const Case cases[] = {
        { t / "y.txt", "taken.txt", "\"taken.txt\" already exists in this folder" },
        { "/", "x", "no parent folder" },
        { t / "y.txt", "", "not a valid name" },
        { t / "y.txt", "..", "not a valid name" },
        { t / "y.txt", ".", "not a valid name" },
        { t / "y.txt", "/", "not a valid name" },
        { t / "gone", "z", "cannot rename " + t / "gone" + ": No such file or directory (os error 2)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rename_item(c.path, c.name).error().message, c.error) << c.name;
    EXPECT_EQ(qvtest::read_text(t / "taken.txt"), "t");
    EXPECT_EQ(undo_journal().undo_size(), 2u);
}

TEST_F(Rename, NewFolderGetsAFreeName)
{
    TempDir t;
    qvtest::make_dirs(t / "New folder");
    qvtest::make_dirs(t / "New folder (2)");
    auto e = make_folder(t.path(), "New folder");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "New folder (3)");
    EXPECT_EQ(e->path, t / "New folder (3)");
    EXPECT_TRUE(e->dir);
    qvtest::make_dirs(t / "notes.old");
    EXPECT_EQ(make_folder(t.path(), "notes.old")->name, "notes.old (2)");
}

TEST_F(Rename, NewFolderErrors)
{
    TempDir t;
    qvtest::write_text(t / "file", "");
    EXPECT_EQ(make_folder(t / "file", "x").error().message, t / "file" + " is not a folder");
    EXPECT_EQ(make_folder(t.path(), "").error().message, "not a valid folder name");
    EXPECT_EQ(make_folder(t.path(), "..").error().message, "not a valid folder name");
    EXPECT_EQ(undo_journal().undo_size(), 0u);
}

TEST_F(Rename, BatchRenameNumbersAndKeepsExtensions)
{
    struct Case {
        std::vector<std::string> files, others;
        std::string base;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { { "a.jpg", "b.png", "c" }, {}, "  Trip\t", { "Trip.jpg", "Trip (2).png", "Trip (3)" } },
        { { "a.jpg", "b.jpg", "c.jpg" }, { "Trip (2).jpg" }, "Trip", { "Trip.jpg", "Trip (3).jpg", "Trip (4).jpg" } },
        { { "Trip.jpg", "Trip (2).jpg" }, {}, "Trip", { "Trip.jpg", "Trip (2).jpg" } },
        { { ".env" }, {}, "conf", { "conf" } },
    };
    for (const auto& c : cases) {
        TempDir t;
        std::vector<std::string> paths;
        for (const auto& f : c.files) {
            qvtest::write_text(t / f, f);
            paths.push_back(t / f);
        }
        for (const auto& f : c.others)
            qvtest::write_text(t / f, "other");
        auto r = batch_rename(paths, c.base);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*r)[i].name, c.expected[i]);
            EXPECT_EQ(qvtest::read_text(t / c.expected[i]), c.files[i]);
        }
    }
    EXPECT_EQ(undo_journal().undo_size(), 0u);
}

TEST_F(Rename, BatchRenameRefusesBadInput)
{
    TempDir t;
    qvtest::write_text(t / "a", "");
    struct Case {
        std::vector<std::string> paths;
        std::string base, error;
    };
    const Case cases[] = {
        { {}, "x", "nothing selected" },
        { { t / "a" }, "   ", "not a valid name" },
        { { t / "a" }, "..", "not a valid name" },
        { { t / "a" }, ".", "not a valid name" },
        { { t / "a" }, "../escape", "not a valid name" },
        { { t / "a" }, "sub/name", "not a valid name" },
        { { "/" }, "x", "no parent folder" },
        { { t / "missing" }, "x", "cannot rename " + t / "missing" + ": No such file or directory (os error 2)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(batch_rename(c.paths, c.base).error().message, c.error) << c.base;
    EXPECT_TRUE(qvtest::exists(t / "a"));
}
