#include "files/path_ops.hpp"
#include "files/rename.hpp"
#include "files/transfer.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace qv::files;
using qvtest::TempDir;

class Undo : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override { undo_journal().clear(); }
};

TEST_F(Undo, LabelsOfEveryKind)
{
    struct Case {
        UndoRecord rec;
        std::string label;
    };
    const Case cases[] = {
        { RenameRecord { "/a/old.txt", "/a/new.txt" }, "Rename \"new.txt\"" },
        { MoveRecord { { { "/a/x", "/b/x" } } }, "Move 1 item" },
        { MoveRecord { { { "/a/x", "/b/x" }, { "/a/y", "/b/y" } } }, "Move 2 items" },
        { CopyRecord {}, "Copy 0 items" },
        { NewFolderRecord { "/a/n" }, "New Folder" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(undo_label(&c.rec), c.label);
    EXPECT_FALSE(undo_label(nullptr));
    auto peek = undo_journal().peek();
    EXPECT_FALSE(peek.undo);
    EXPECT_FALSE(peek.redo);
    EXPECT_EQ(undo_journal().undo().error().message, "nothing to undo");
    EXPECT_EQ(undo_journal().redo().error().message, "nothing to redo");
}

TEST_F(Undo, KeepsTheNewestTwentyOnBothLists)
{
    TempDir t;
    for (int i = 1; i <= 21; ++i) {
        auto r = make_folder(t.path(), "n" + std::to_string(i));
        ASSERT_TRUE(r) << r.error().message;
    }
    EXPECT_EQ(undo_journal().undo_size(), 20u);
    // The 21st is on top; the first has fallen off.
    for (int i = 21; i >= 2; --i) {
        auto r = undo_journal().undo();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->message, "Undid New Folder");
        EXPECT_EQ(r->dir, t.path());
        EXPECT_FALSE(qvtest::exists(t / ("n" + std::to_string(i))));
    }
    EXPECT_TRUE(qvtest::exists(t / "n1"));
    EXPECT_EQ(undo_journal().undo().error().message, "nothing to undo");
    EXPECT_EQ(undo_journal().redo_size(), 20u);
    // Redo keeps the rest of the redo list; a new operation empties it.
    ASSERT_TRUE(undo_journal().redo());
    ASSERT_TRUE(undo_journal().redo());
    EXPECT_EQ(undo_journal().redo_size(), 18u);
    EXPECT_TRUE(qvtest::exists(t / "n3"));
    ASSERT_TRUE(make_folder(t.path(), "fresh"));
    EXPECT_EQ(undo_journal().redo_size(), 0u);
    EXPECT_FALSE(undo_journal().peek().redo);
}

TEST_F(Undo, RenameMoveCopySequences)
{
    TempDir t;
    qvtest::make_dirs(t / "a");
    qvtest::make_dirs(t / "b");
    qvtest::write_text(t / "a/x.txt", "x");
    qvtest::write_text(t / "a/y.txt", "y");

    ASSERT_TRUE(rename_item(t / "a/x.txt", "z.txt"));
    EXPECT_EQ(undo_journal().peek().undo, "Rename \"z.txt\"");
    auto u = undo_journal().undo();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->message, "Undid rename of \"z.txt\"");
    EXPECT_EQ(u->dir, t / "a");
    EXPECT_TRUE(qvtest::exists(t / "a/x.txt"));
    EXPECT_EQ(undo_journal().peek().redo, "Rename \"z.txt\"");
    auto r = undo_journal().redo();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "Redid rename of \"x.txt\"");
    EXPECT_TRUE(qvtest::exists(t / "a/z.txt"));

    ASSERT_TRUE(move_items({ t / "a/z.txt", t / "a/y.txt" }, t / "b"));
    u = undo_journal().undo();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->message, "Undid move of 2 items");
    EXPECT_EQ(u->dir, t / "a");
    EXPECT_TRUE(qvtest::exists(t / "a/z.txt"));
    EXPECT_TRUE(qvtest::exists(t / "a/y.txt"));
    r = undo_journal().redo();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "Redid move of 2 items");
    EXPECT_EQ(r->dir, t / "b");

    ASSERT_TRUE(copy_items({ t / "b" }, t / "a"));
    EXPECT_TRUE(qvtest::exists(t / "a/b/y.txt"));
    u = undo_journal().undo();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->message, "Undid copy of 1 item");
    EXPECT_FALSE(qvtest::exists(t / "a/b"));
    // A copy cannot be redone; the record below it is still reachable.
    ASSERT_TRUE(undo_journal().undo()); // the move
    EXPECT_EQ(undo_journal().redo_size(), 2u);
    EXPECT_EQ(undo_journal().redo()->message, "Redid move of 2 items");
    EXPECT_EQ(undo_journal().redo().error().message, "that copy can't be redone");
    EXPECT_EQ(undo_journal().redo_size(), 0u);
    undo_journal().push_undo(CopyRecord { { created_item(t / "nothing") } });
    ASSERT_FALSE(undo_journal().undo()); // a copy that is gone cannot be taken back; the record is dropped
    EXPECT_EQ(undo_journal().undo_size(), 2u);
}

// A refused undo touches nothing and keeps its record where it was, so the person can try again
// once the clash is cleared; records pushed meanwhile stay above it.
TEST_F(Undo, FailuresKeepTheRecordAndTouchNothingElse)
{
    TempDir t;
    qvtest::write_text(t / "a.txt", "mine");
    ASSERT_TRUE(rename_item(t / "a.txt", "b.txt"));
    qvtest::write_text(t / "a.txt", "other");
    auto u = undo_journal().undo();
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message, "cannot undo rename: an item named \"a.txt\" already exists in " + t.path());
    EXPECT_EQ(qvtest::read_text(t / "a.txt"), "other");
    EXPECT_EQ(qvtest::read_text(t / "b.txt"), "mine");
    EXPECT_EQ(undo_journal().undo_size(), 1u);
    EXPECT_EQ(undo_journal().redo_size(), 0u);

    auto f = make_folder(t.path(), "New folder");
    ASSERT_TRUE(f);
    qvtest::write_text(f->path + "/inside", "");
    u = undo_journal().undo();
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message, "cannot undo new folder: Directory not empty (os error 39)");
    EXPECT_EQ(undo_journal().peek().undo, "New Folder");

    // Cleared: both undo now, newest first.
    ::unlink((f->path + "/inside").c_str());
    ASSERT_TRUE(undo_journal().undo());
    ::unlink((t / "a.txt").c_str());
    ASSERT_TRUE(undo_journal().undo());
    EXPECT_EQ(qvtest::read_text(t / "a.txt"), "mine");

    // Empty records still answer.
    undo_journal().push_undo(MoveRecord {});
    u = undo_journal().undo();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->message, "Undid move of 0 items");
    EXPECT_EQ(u->dir, "");
}

// Two pages undoing the same record at once: one takes it back, the other is told so and
// changes nothing; the record below stays where it was.
TEST_F(Undo, TwoUndosOfOneRecordAtOnceTakeItBackOnce)
{
    TempDir t;
    qvtest::write_text(t / "a.txt", "a");
    qvtest::write_text(t / "b.txt", "b");
    auto below = push_undo(RenameRecord { t / "x.txt", t / "a.txt", item_id(t / "a.txt") });
    auto id = push_undo(RenameRecord { t / "y.txt", t / "b.txt", item_id(t / "b.txt") });
    qv::Result<UndoResult> one, two;
    std::jthread a([&] { one = undo_journal().undo(id); });
    std::jthread b([&] { two = undo_journal().undo(id); });
    a.join();
    b.join();
    ASSERT_NE(one.has_value(), two.has_value());
    EXPECT_EQ((one ? two : one).error().message, "that action can no longer be undone");
    EXPECT_TRUE(qvtest::exists(t / "y.txt"));
    EXPECT_TRUE(qvtest::exists(t / "a.txt"));
    EXPECT_EQ(undo_journal().peek().undo_id, below);
    EXPECT_EQ(undo_journal().peek().redo_id, id);
}
