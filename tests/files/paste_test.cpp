// Pastes as one operation of the back end: each item is made whole under a temporary name before
// it takes its real one; Replace sends what it replaces to the Recycle Bin only then, and takes
// everything back on a failure; the undo record, named by its id, holds both halves.
#include "child_fixtures.hpp"
#include "files/path_ops.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
class Paste : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override { undo_journal().clear(); }
};

std::size_t in_trash(const std::string& original)
{
    std::size_t n = 0;
    for (const auto& i : list_trash())
        n += i.original_path == original;
    return n;
}

// The names of a folder without what the system or the Recycle Bin keeps there.
std::vector<std::string> visible(const std::string& dir)
{
    std::vector<std::string> out;
    for (auto& n : qvtest::names_in(dir))
        if (n.rfind(".Trash", 0) != 0)
            out.push_back(n);
    return out;
}

std::string big(std::size_t n) { return std::string(n, 'x'); }

// A file the copy cannot take: a socket.
void make_socket(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}
}

TEST_F(Paste, ReplaceThenUndoFromAnyPointBringsTheReplacedItemsBack)
{
    struct Case {
        const char* how;
        bool move, folder;
    } cases[] = {
        { "copy of a file", false, false },
        { "move of a file", true, false },
        { "copy of a folder", false, true },
        { "move of a folder", true, true },
    };
    for (const auto& c : cases) {
        undo_journal().clear();
        TempDir t;
        qvtest::make_dirs(t / "src");
        qvtest::make_dirs(t / "dst");
        auto put = [&](const std::string& at, const std::string& text) {
            if (c.folder) {
                qvtest::make_dirs(at);
                qvtest::write_text(at + "/inner.txt", text);
            } else
                qvtest::write_text(at, text);
        };
        put(t / "src/x", "new");
        put(t / "dst/x", "old");
        qvtest::write_text(t / "src/y.txt", "y");
        const std::string before_dst = qvtest::tree_text(t / "dst");
        const std::string before_src = qvtest::tree_text(t / "src");
        std::vector<std::string> items { t / "src/x", t / "src/y.txt" };
        auto id = c.move ? move_items(items, t / "dst", true) : copy_items(items, t / "dst", true);
        ASSERT_TRUE(id && *id) << c.how << ": " << qvtest::outcome_text(id);
        EXPECT_EQ(undo_journal().peek().undo_id, **id) << c.how;
        EXPECT_EQ(qvtest::read_text(t / (c.folder ? "dst/x/inner.txt" : "dst/x")), "new") << c.how;
        EXPECT_EQ(visible(t / "dst"), (std::vector<std::string> { "x", "y.txt" })) << c.how;
        EXPECT_EQ(in_trash(t / "dst/x"), 1u) << c.how;

        // Another action in between, undone first: the paste's own undo still takes both halves.
        qvtest::write_text(t / "other.txt", "o");
        auto moved_other = move_items({ t / "other.txt" }, t / "src");
        ASSERT_TRUE(moved_other && *moved_other);
        EXPECT_EQ(undo_journal().undo(**id).error().message, "that action is not the next one to undo") << c.how;
        EXPECT_EQ(qvtest::read_text(t / (c.folder ? "dst/x/inner.txt" : "dst/x")), "new") << c.how;
        ASSERT_TRUE(undo_journal().undo(**moved_other));
        auto undone = undo_journal().undo(**id);
        ASSERT_TRUE(undone) << c.how << ": " << undone.error().message;
        EXPECT_EQ(qvtest::tree_text(t / "dst"), before_dst) << c.how;
        EXPECT_EQ(qvtest::tree_text(t / "src"), before_src) << c.how;
        // A copy's new item went to the Recycle Bin in its place; a moved one went home.
        EXPECT_EQ(in_trash(t / "dst/x"), c.move ? 0u : 1u) << c.how;
        EXPECT_EQ(undo_journal().undo(**id).error().message, "that action can no longer be undone") << c.how;
    }
}

TEST_F(Paste, ReplaceOfAnItemByItselfChangesNothing)
{
    TempDir t;
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(t / "dst/x.txt", "x");
    ASSERT_TRUE(move_items({ t / "dst/x.txt" }, t / "dst", true));
    EXPECT_EQ(qvtest::names_in(t / "dst"), std::vector<std::string> { "x.txt" });
    // A copy onto itself keeps both: the original is never sent away for its own copy.
    ASSERT_TRUE(copy_items({ t / "dst/x.txt" }, t / "dst", true));
    EXPECT_EQ(qvtest::names_in(t / "dst"), (std::vector<std::string> { "x (2).txt", "x.txt" }));
    EXPECT_EQ(in_trash(t / "dst/x.txt"), 0u);
}

// On a small volume: a full disk part-way, a replaced item that cannot go to the Recycle Bin.
TEST_F(Paste, FailuresPartWayLeaveNothingHalfWrittenAndSayWhatWasDone)
{
    TempDir t;
    qvtest::make_dirs(t / "vol");
    qvtest::make_dirs(t / "src/T/sub");
    qvtest::write_text(t / "src/one.txt", "1");
    qvtest::write_text(t / "src/big.bin", big(3 << 20));
    qvtest::write_text(t / "src/three.txt", "3");
    qvtest::write_text(t / "src/T/a.txt", "a");
    make_socket(t / "src/T/sub/s");
    auto report = qvtest::in_mount_namespace(
        [&] {
            if (!qvtest::mount_tmpfs(t / "vol", "size=2m"))
                return false;
            qvtest::make_dirs(t / "vol/dst/busy");
            return qvtest::mount_tmpfs(t / "vol/dst/busy", "size=64k");
        },
        [&]() -> std::string {
            std::string r;
            auto expect = [&](bool ok, const std::string& what) {
                if (!ok)
                    r += what + "\n";
            };
            const std::string dst = t / "vol/dst";
            qvtest::write_text(dst + "/one.txt", "old one");
            qvtest::write_text(dst + "/big.bin", "old big");
            const std::string before = qvtest::tree_text(dst);
            const std::string disk_full = "No space left on device (os error 28)";

            // Replace: the disk fills on the second item; nothing of the paste stays.
            undo_journal().clear();
            auto replaced = copy_items({ t / "src/one.txt", t / "src/big.bin" }, dst, true);
            expect(qvtest::outcome_text(replaced) == "cannot copy big.bin: " + disk_full + "; nothing was pasted",
                "replace with a full disk answered: " + qvtest::outcome_text(replaced));
            expect(qvtest::tree_text(dst) == before, "replace with a full disk changed the folder");
            expect(undo_journal().undo_size() == 0, "replace with a full disk was recorded");

            // Replace: the second replaced item (a mount point) cannot go to the Recycle Bin, after
            // the first was replaced; that one comes back.
            qvtest::make_dirs(t / "src/busy");
            auto refused = copy_items({ t / "src/one.txt", t / "src/busy" }, dst, true);
            expect(qvtest::outcome_text(refused).rfind("cannot replace " + dst + "/busy: ", 0) == 0
                    && qvtest::outcome_text(refused).find("; nothing was pasted") != std::string::npos,
                "replace of a mount point answered: " + qvtest::outcome_text(refused));
            expect(qvtest::tree_text(dst) == before, "a refused replace changed the folder");
            expect(in_trash(dst + "/one.txt") == 0, "a refused replace left the replaced item in the Recycle Bin");

            // Without Replace: what was done before the full disk stays, is recorded, and is said.
            auto partial = copy_items({ t / "src/three.txt", t / "src/big.bin", t / "src/one.txt" }, dst);
            expect(qvtest::outcome_text(partial) == "copied 1 of 3 items; cannot copy big.bin: " + disk_full,
                "a copy with a full disk answered: " + qvtest::outcome_text(partial));
            expect(visible(dst) == std::vector<std::string> { "big.bin", "busy", "one.txt", "three.txt" },
                "a copy with a full disk left: " + qvtest::tree_text(dst));
            expect(qvtest::read_text(dst + "/big.bin") == "old big", "the full disk touched big.bin");
            expect(undo_journal().peek().undo == "Copy 1 item", "the partial copy was not recorded");

            // A folder with an entry that cannot be copied names that entry, not the folder.
            auto inner = copy_items({ t / "src/T" }, dst);
            expect(qvtest::outcome_text(inner) == "cannot copy T/sub/s: Operation not supported (os error 95)",
                "a copy refused inside a folder answered: " + qvtest::outcome_text(inner));
            expect(!qvtest::exists(dst + "/T"), "a refused folder copy left a folder under its real name");
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

// Between two volumes a move copies; an original that cannot be removed leaves both, said plainly
// and recorded; undo reverses such a move the way it was made, and a refused undo or redo keeps
// its record for another try.
TEST_F(Paste, MovesBetweenVolumesAreUndoneTheWayTheyWereMade)
{
    TempDir t;
    qvtest::make_dirs(t / "one");
    qvtest::make_dirs(t / "two");
    qvtest::make_dirs(t / "ro");
    auto report = qvtest::in_mount_namespace(
        [&] {
            if (!qvtest::mount_tmpfs(t / "one") || !qvtest::mount_tmpfs(t / "two") || !qvtest::mount_tmpfs(t / "ro"))
                return false;
            qvtest::write_text(t / "ro/stuck.txt", "s");
            return ::mount(nullptr, (t / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        },
        [&]() -> std::string {
            std::string r;
            auto expect = [&](bool ok, const std::string& what) {
                if (!ok)
                    r += what + "\n";
            };
            undo_journal().clear();
            qvtest::make_dirs(t / "one/dir/sub");
            qvtest::write_text(t / "one/dir/sub/f.txt", "f");
            auto moved = move_items({ t / "one/dir" }, t / "two");
            expect(moved && *moved, "the move answered " + qvtest::outcome_text(moved));
            expect(qvtest::read_text(t / "two/dir/sub/f.txt") == "f" && !qvtest::exists(t / "one/dir"),
                "the move left " + qvtest::tree_text(t / "one") + " / " + qvtest::tree_text(t / "two"));

            // The old place taken: the undo is refused, and kept.
            qvtest::make_dirs(t / "one/dir");
            auto refused = undo_journal().undo();
            expect(qvtest::outcome_text(refused)
                    == "cannot undo move: an item named \"dir\" already exists in " + t / "one",
                "undo onto a taken place answered " + qvtest::outcome_text(refused));
            expect(undo_journal().peek().undo_id == *moved, "a refused undo dropped its record");
            ::rmdir((t / "one/dir").c_str());
            auto undone = undo_journal().undo(*moved);
            expect(undone.has_value(), "undo between volumes answered " + qvtest::outcome_text(undone));
            expect(qvtest::read_text(t / "one/dir/sub/f.txt") == "f" && !qvtest::exists(t / "two/dir"),
                "undo between volumes left " + qvtest::tree_text(t / "one") + " / " + qvtest::tree_text(t / "two"));

            // Redo onto a taken place names the clash in words; the record stays for another try.
            qvtest::make_dirs(t / "two/dir");
            auto redo = undo_journal().redo();
            expect(
                qvtest::outcome_text(redo) == "cannot redo move: an item named \"dir\" already exists in " + t / "two",
                "redo onto a taken place answered " + qvtest::outcome_text(redo));
            expect(undo_journal().peek().redo_id == *moved, "a refused redo dropped its record");
            ::rmdir((t / "two/dir").c_str());
            auto redone = undo_journal().redo(*moved);
            expect(redone && qvtest::read_text(t / "two/dir/sub/f.txt") == "f" && !qvtest::exists(t / "one/dir"),
                "redo between volumes answered " + qvtest::outcome_text(redone));

            // An original on a read-only volume: both exist, and the answer says where the copy is.
            auto stuck = move_items({ t / "ro/stuck.txt" }, t / "two");
            expect(qvtest::outcome_text(stuck)
                    == "copied stuck.txt but could not remove the original: Read-only file system (os error 30); "
                       "the copy is at "
                        + t / "two/stuck.txt" + ", so both now exist",
                "a move from a read-only volume answered " + qvtest::outcome_text(stuck));
            expect(undo_journal().peek().undo == "Move 1 item", "the copy left by the move was not recorded");
            auto back = undo_journal().undo();
            expect(back && !qvtest::exists(t / "two/stuck.txt") && qvtest::exists(t / "ro/stuck.txt"),
                "undo of that move answered " + qvtest::outcome_text(back));
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

// Only a move between volumes falls back to a copy: any other refusal of the rename is the answer,
// with nothing copied.
TEST_F(Paste, MoveNeverCopiesWhenTheRenameIsRefusedForAnotherReason)
{
    TempDir t;
    qvtest::make_dirs(t / "vol");
    auto report = qvtest::in_mount_namespace(
        [&] {
            if (!qvtest::mount_tmpfs(t / "vol"))
                return false;
            qvtest::make_dirs(t / "vol/m");
            qvtest::make_dirs(t / "vol/dst");
            return qvtest::mount_tmpfs(t / "vol/m");
        },
        [&]() -> std::string {
            undo_journal().clear();
            qvtest::write_text(t / "vol/m/f.txt", "f");
            qvtest::write_text(t / "vol/a.txt", "a");
            auto moved = move_items({ t / "vol/a.txt", t / "vol/m" }, t / "vol/dst");
            std::string r;
            if (qvtest::outcome_text(moved)
                != "moved 1 of 2 items; cannot move m: Device or resource busy (os error 16)")
                r += "the move answered " + qvtest::outcome_text(moved) + "\n";
            if (qvtest::names_in(t / "vol/dst") != std::vector<std::string> { "a.txt" })
                r += "the move left " + qvtest::tree_text(t / "vol/dst") + "\n";
            if (undo_journal().peek().undo != "Move 1 item")
                r += "the part done was not recorded\n";
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

TEST_F(Paste, DeleteGoesOnPastAFailureAndNamesEachOne)
{
    TempDir t;
    qvtest::write_text(t / "a.txt", "a");
    qvtest::write_text(t / "b.txt", "b");
    auto r = trash_items({ t / "a.txt", t / "gone.txt", t / "b.txt", t / "gone2" });
    EXPECT_EQ(qvtest::outcome_text(r),
        "cannot delete " + t / "gone.txt" + ": No such file or directory (os error 2); cannot delete " + t / "gone2"
            + ": No such file or directory (os error 2)");
    EXPECT_FALSE(qvtest::exists(t / "a.txt"));
    EXPECT_FALSE(qvtest::exists(t / "b.txt"));
    EXPECT_EQ(in_trash(t / "a.txt") + in_trash(t / "b.txt"), 2u);
}

// Two Replace pastes of one name at once: one of the new items is in place, and the other two
// versions are both in the Recycle Bin; nothing is lost.
TEST_F(Paste, TwoReplacesOfOneNameAtOnceLoseNothing)
{
    TempDir t;
    qvtest::make_dirs(t / "dst");
    qvtest::make_dirs(t / "a");
    qvtest::make_dirs(t / "b");
    qvtest::write_text(t / "dst/x.txt", "first");
    qvtest::write_text(t / "a/x.txt", "from a");
    qvtest::write_text(t / "b/x.txt", "from b");
    qv::Result<std::optional<std::string>> ra, rb;
    std::jthread one([&] { ra = copy_items({ t / "a/x.txt" }, t / "dst", true); });
    std::jthread two([&] { rb = copy_items({ t / "b/x.txt" }, t / "dst", true); });
    one.join();
    two.join();
    ASSERT_TRUE(ra) << ra.error().message;
    ASSERT_TRUE(rb) << rb.error().message;
    EXPECT_EQ(qvtest::names_in(t / "dst"), std::vector<std::string> { "x.txt" });
    std::multiset<std::string> versions { qvtest::read_text(t / "dst/x.txt") };
    for (const auto& i : list_trash()) {
        if (i.original_path != t / "dst/x.txt")
            continue;
        // The id is the record's path in info/; the item is beside it in files/.
        std::string info = i.id.substr(i.id.rfind('/') + 1);
        std::string root = i.id.substr(0, i.id.rfind("/info/"));
        versions.insert(qvtest::read_text(root + "/files/" + info.substr(0, info.size() - 10)));
    }
    EXPECT_EQ(versions, (std::multiset<std::string> { "first", "from a", "from b" }));
}

// Two deletions at once of items with the same names: each record name is claimed by one item only,
// so every item is in the Recycle Bin under its own record and comes back whole.
TEST_F(Paste, TwoDeletesOfLikeNamesAtOnceKeepEveryItem)
{
    TempDir t;
    std::vector<std::string> a, b;
    for (const char* side : { "a", "b" }) {
        qvtest::make_dirs(t / side);
        for (int i = 0; i < 40; ++i) {
            std::string p = t / (std::string(side) + "/f" + std::to_string(i));
            qvtest::write_text(p, p);
            (side[0] == 'a' ? a : b).push_back(p);
        }
    }
    qv::Result<void> ra, rb;
    std::jthread one([&] { ra = trash_items(a); });
    std::jthread two([&] { rb = trash_items(b); });
    one.join();
    two.join();
    ASSERT_TRUE(ra) << ra.error().message;
    ASSERT_TRUE(rb) << rb.error().message;
    std::vector<std::string> ids;
    for (const auto& i : list_trash())
        if (i.original_path.rfind(t.path() + "/", 0) == 0)
            ids.push_back(i.id);
    ASSERT_EQ(ids.size(), 80u);
    ASSERT_TRUE(restore_trash(ids));
    for (const auto& p : a)
        EXPECT_EQ(qvtest::read_text(p), p);
    for (const auto& p : b)
        EXPECT_EQ(qvtest::read_text(p), p);
}
