// Undo and redo act only on what the recorded operation made or moved: never on an item that
// took its name since, and, for a copy, never on what somebody changed after it was made. What a
// copy's undo takes back goes to the Recycle Bin.
#include "files/path_text.hpp"
#include "files/rename.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

class UndoSafety : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override { undo_journal().clear(); }
};

bool in_trash(const std::string& original)
{
    for (const auto& i : list_trash())
        if (i.original_path == original)
            return true;
    return false;
}

// Sets the file's modification time back to what it was, as a program saving "in place" with
// care for times might.
void keep_mtime(const std::string& path, const std::function<void()>& change)
{
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    change();
    struct timespec times[2] = { st.st_atim, st.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST_F(UndoSafety, CopyTakesBackOnlyWhatNobodyChangedAndToTheRecycleBin)
{
    struct Case {
        const char* name;
        const char* item; // copied from src/ into dst/
        std::function<void(const std::string& copy)> meanwhile; // done to the copy after the paste
        bool taken_back;
    };
    const Case cases[] = {
        { "file left as it was", "a.txt", [](const std::string&) {}, true },
        { "folder left as it was", "d", [](const std::string&) {}, true },
        { "file edited", "a.txt", [](const std::string& c) { qvtest::write_text(c, "edited after the paste"); },
            false },
        // Changes judged by what a person changes (the item, its size, its time of modification):
        // an edit that keeps the size and puts the time back looks like none, and the copy goes
        // to the Recycle Bin, from where it can be restored. The inode change time would tell,
        // but a rename away and back or a trip to the Recycle Bin sets it as well.
        { "file edited to the same size, its time put back", "a.txt",
            [](const std::string& c) { keep_mtime(c, [&] { qvtest::write_text(c, "ALPHA"); }); }, true },
        { "a newer file saved under the copied name", "a.txt",
            [](const std::string& c) {
                ::unlink(c.c_str());
                qvtest::write_text(c, "alpha");
            },
            false },
        { "a file saved into the copied folder", "d", [](const std::string& c) { qvtest::write_text(c + "/new.txt", "new"); },
            false },
        { "a file deep inside edited, the times put back", "d",
            [](const std::string& c) { keep_mtime(c + "/sub/g.txt", [&] { qvtest::write_text(c + "/sub/g.txt", "G"); }); },
            true },
        { "a file deep inside edited to another size, the times put back", "d",
            [](const std::string& c) { keep_mtime(c + "/sub/g.txt", [&] { qvtest::write_text(c + "/sub/g.txt", "GG"); }); },
            false },
        { "a file taken out of the copied folder", "d", [](const std::string& c) { ::unlink((c + "/f.txt").c_str()); },
            false },
        { "the copy deleted since", "a.txt", [](const std::string& c) { ::unlink(c.c_str()); }, false },
    };
    for (const auto& c : cases) {
        undo_journal().clear();
        TempDir t;
        qvtest::make_dirs(t / "src/d/sub");
        qvtest::make_dirs(t / "dst");
        qvtest::write_text(t / "src/a.txt", "alpha");
        qvtest::write_text(t / "src/d/f.txt", "f");
        qvtest::write_text(t / "src/d/sub/g.txt", "g");
        ASSERT_TRUE(copy_items({ t / ("src/" + std::string(c.item)) }, t / "dst")) << c.name;
        const std::string copy = t / ("dst/" + std::string(c.item));
        c.meanwhile(copy);
        const std::string before = qvtest::tree_text(copy);

        auto u = undo_journal().undo();
        if (c.taken_back) {
            ASSERT_TRUE(u) << c.name << ": " << u.error().message;
            EXPECT_EQ(u->message, "Undid copy of 1 item") << c.name;
            EXPECT_EQ(u->dir, t / "dst") << c.name;
            EXPECT_FALSE(qvtest::exists(copy)) << c.name;
            EXPECT_TRUE(in_trash(copy)) << c.name << ": not in the Recycle Bin";
        } else {
            ASSERT_FALSE(u) << c.name;
            EXPECT_EQ(u.error().message,
                "cannot undo copy: changed since the copy, so left in place: \"" + std::string(c.item) + "\"")
                << c.name;
            EXPECT_EQ(qvtest::tree_text(copy), before) << c.name;
            EXPECT_FALSE(in_trash(copy)) << c.name;
        }
        EXPECT_EQ(qvtest::read_text(t / "src/a.txt"), "alpha") << c.name;
        EXPECT_EQ(qvtest::read_text(t / "src/d/sub/g.txt"), "g") << c.name;
    }
}

// Of several items, those nobody changed are taken back; the others stay and are named.
TEST_F(UndoSafety, CopyOfSeveralTakesBackTheUnchangedAndNamesTheRest)
{
    TempDir t;
    qvtest::make_dirs(t / "src");
    qvtest::make_dirs(t / "dst");
    for (const char* n : { "a.txt", "b.txt", "c.txt" })
        qvtest::write_text(t / ("src/" + std::string(n)), n);
    ASSERT_TRUE(duplicate_items({ t / "src/a.txt" }));
    ASSERT_TRUE(copy_items({ t / "src/a.txt", t / "src/b.txt", t / "src/c.txt" }, t / "dst"));
    qvtest::write_text(t / "dst/b.txt", "changed");
    ::unlink((t / "dst/c.txt").c_str());
    auto u = undo_journal().undo();
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->message, "Undid copy of 1 item; changed since the copy, so left in place: \"b.txt\", \"c.txt\"");
    EXPECT_EQ(qvtest::names_in(t / "dst"), std::vector<std::string> { "b.txt" });
    EXPECT_EQ(qvtest::read_text(t / "dst/b.txt"), "changed");
    EXPECT_TRUE(in_trash(t / "dst/a.txt"));
    // A second Ctrl+Z reaches the duplicate below it, which is taken back the same way.
    u = undo_journal().undo();
    ASSERT_TRUE(u) << u.error().message;
    EXPECT_EQ(u->message, "Undid copy of 1 item");
    EXPECT_TRUE(in_trash(t / "src/a - Copy.txt"));
    EXPECT_EQ(qvtest::names_in(t / "src"), (std::vector<std::string> { "a.txt", "b.txt", "c.txt" }));
}

// Renames, moves and new folders are undone and redone only on the very item they were about;
// an item that took its name since (even one given the freed inode number) is left alone.
TEST_F(UndoSafety, OtherKindsActOnlyOnTheirOwnItem)
{
    struct Case {
        const char* verb;
        std::function<void(const TempDir&)> operation;
        std::string before, after; // the item's path (in the test's folder) before and after it
        std::string what; // "the item that was renamed"
        bool redo; // tried on redo as well
    };
    const Case cases[] = {
        { "rename",
            [](const TempDir& t) {
                qvtest::write_text(t / "old.txt", "mine");
                EXPECT_TRUE(rename_item(t / "old.txt", "new.txt"));
            },
            "old.txt", "new.txt", "the item that was renamed", true },
        { "move",
            [](const TempDir& t) {
                qvtest::make_dirs(t / "in");
                qvtest::write_text(t / "x.txt", "mine");
                EXPECT_TRUE(move_items({ t / "x.txt" }, t / "in"));
            },
            "x.txt", "in/x.txt", "the item that was moved", true },
        { "new folder", [](const TempDir& t) { EXPECT_TRUE(make_folder(t.path(), "New folder")); }, "", "New folder",
            "the folder that was made", false },
    };
    // Another item in the place: a file of other content, or another (empty) folder.
    auto put_stranger = [](const std::string& p) {
        bool folder = qvtest::tree_text(p).empty();
        qvtest::sh("rm -rf '" + p + "'");
        folder ? qvtest::make_dirs(p) : qvtest::write_text(p, "stranger");
    };
    for (const auto& c : cases)
        for (bool redo : { false, true }) {
            if (redo && !c.redo)
                continue;
            undo_journal().clear();
            TempDir t;
            c.operation(t);
            if (redo) {
                ASSERT_TRUE(undo_journal().undo()) << c.verb;
            }
            const std::string stranger = t / (redo ? c.before : c.after);
            put_stranger(stranger);
            const std::string before = qvtest::tree_text(stranger);
            auto r = redo ? undo_journal().redo() : undo_journal().undo();
            ASSERT_FALSE(r) << c.verb << (redo ? " redone" : " undone");
            EXPECT_EQ(r.error().message,
                std::string(redo ? "cannot redo " : "cannot undo ") + c.verb + ": \"" + file_display_name(stranger)
                    + "\" is no longer " + c.what)
                << c.verb;
            EXPECT_EQ(qvtest::tree_text(stranger), before) << c.verb;
        }
}
