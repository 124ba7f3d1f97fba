// Undo judges "changed since" by what a person changes (the item, its size, its content's time),
// so moves that change nothing (a rename away and back, a trip to the Recycle Bin and back,
// another Replace and its undo) never keep a paste from being taken back; it brings back only the
// very item a Replace sent to the Recycle Bin; and failures name the item or folder at fault.
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/rename.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

class UndoSince : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override { undo_journal().clear(); }
};

std::size_t times_in_trash(const std::string& original)
{
    std::size_t n = 0;
    for (const auto& i : list_trash())
        n += i.original_path == original;
    return n;
}

std::string trash_record_of(const std::string& original)
{
    for (const auto& i : list_trash())
        if (i.original_path == original)
            return i.id;
    return {};
}

std::vector<std::string> names_shown(const std::string& dir)
{
    std::vector<std::string> out;
    for (auto& n : qvtest::names_in(dir))
        if (n.rfind(".Trash", 0) != 0)
            out.push_back(n);
    return out;
}

} // namespace

// Paste (plain or Replace) of a file or a folder, something done to the pasted item meanwhile,
// then every undo the record stack holds: the destination is as it was before the paste.
TEST_F(UndoSince, MovesThatChangeNothingDoNotKeepAPasteFromBeingUndone)
{
    using Step = std::function<void(const TempDir& t, const std::string& pasted)>;
    struct Meanwhile {
        const char* what;
        Step step;
        int undos; // how many undos take everything back
        bool taken_back; // false: the change keeps the pasted item in place (and so the original out)
    };
    const Meanwhile steps[] = {
        { "nothing", [](const TempDir&, const std::string&) {}, 1, true },
        { "renamed away and back",
            [](const TempDir& t, const std::string& p) {
                ASSERT_TRUE(rename_path(p, t / "dst/elsewhere"));
                ASSERT_TRUE(rename_path(t / "dst/elsewhere", p));
            },
            1, true },
        { "renamed away and back by the tile (records of its own, undone first)",
            [](const TempDir&, const std::string& p) {
                ASSERT_TRUE(rename_item(p, "elsewhere"));
                ASSERT_TRUE(rename_item(parent_of(p).value() + "/elsewhere", last_component(p).value()));
            },
            3, true },
        { "deleted and restored from the Recycle Bin",
            [](const TempDir&, const std::string& p) {
                auto id = trash_item(p);
                ASSERT_TRUE(id) << id.error().message;
                ASSERT_TRUE(restore_trash({ *id }));
            },
            1, true },
        { "replaced again by a second Replace",
            [](const TempDir& t, const std::string&) {
                qvtest::write_text(t / "src2/x", "second");
                auto again = copy_items({ t / "src2/x" }, t / "dst", true);
                ASSERT_TRUE(again && *again) << qvtest::outcome_text(again);
            },
            2, true },
        { "edited (a real change, left in place)",
            [](const TempDir&, const std::string& p) {
                struct stat st;
                ASSERT_EQ(::lstat(p.c_str(), &st), 0);
                qvtest::write_text(S_ISDIR(st.st_mode) ? p + "/inner.txt" : p, "edited after the paste, longer");
            },
            1, false },
    };
    for (bool folder : { false, true })
        for (bool replace : { false, true })
            for (const auto& m : steps) {
                SCOPED_TRACE(std::string(folder ? "folder" : "file") + (replace ? ", Replace, " : ", paste, ") + m.what);
                undo_journal().clear();
                TempDir t;
                qvtest::make_dirs(t / "src");
                qvtest::make_dirs(t / "src2");
                qvtest::make_dirs(t / "dst");
                auto put = [&](const std::string& at, const std::string& text) {
                    if (folder) {
                        qvtest::make_dirs(at + "/sub");
                        qvtest::write_text(at + "/inner.txt", text);
                        qvtest::write_text(at + "/sub/deep.txt", text);
                    } else
                        qvtest::write_text(at, text);
                };
                put(t / "src/x", "new");
                if (replace)
                    put(t / "dst/x", "old");
                const std::string before = qvtest::tree_text(t / "dst");
                auto id = copy_items({ t / "src/x" }, t / "dst", replace);
                ASSERT_TRUE(id && *id) << qvtest::outcome_text(id);
                m.step(t, t / "dst/x");
                if (::testing::Test::HasFatalFailure())
                    return;
                for (int i = 0; i < m.undos; ++i) {
                    auto r = undo_journal().undo();
                    if (!m.taken_back) {
                        ASSERT_FALSE(r);
                        EXPECT_EQ(r.error().message.rfind("cannot undo copy: changed since the copy, so left in place: \"x\"", 0), 0u)
                            << r.error().message;
                        break;
                    }
                    ASSERT_TRUE(r) << "undo " << i + 1 << ": " << r.error().message;
                    EXPECT_EQ(r->message.find("left in place"), std::string::npos) << r->message;
                    EXPECT_EQ(r->message.find("Recycle Bin"), std::string::npos) << r->message;
                }
                if (m.taken_back) {
                    EXPECT_EQ(qvtest::tree_text(t / "dst"), before);
                    // The pasted item (and, after a second Replace, the first copy too) is in the
                    // Recycle Bin; the original is back.
                    EXPECT_EQ(times_in_trash(t / "dst/x"), m.undos == 2 ? 2u : 1u);
                }
            }
}

// A Replace's undo brings back the item it sent to the Recycle Bin, and only that one: a record
// name given to another item after a purge holds somebody else's deletion.
TEST_F(UndoSince, ReplaceUndoRestoresOnlyTheItemItReplaced)
{
    struct Case {
        const char* what;
        bool purge; // the replaced original is purged from the Recycle Bin
        bool reuse; // then an unrelated other/x is deleted and takes the same record name
    } cases[] = {
        { "original still in the Recycle Bin", false, false },
        { "original purged", true, false },
        { "original purged and its record name reused by another item", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        undo_journal().clear();
        TempDir t;
        qvtest::make_dirs(t / "src");
        qvtest::make_dirs(t / "dst");
        qvtest::make_dirs(t / "other");
        qvtest::write_text(t / "src/x", "new");
        qvtest::write_text(t / "dst/x", "old");
        qvtest::write_text(t / "other/x", "unrelated");
        auto id = copy_items({ t / "src/x" }, t / "dst", true);
        ASSERT_TRUE(id && *id) << qvtest::outcome_text(id);
        const std::string original_id = trash_record_of(t / "dst/x");
        ASSERT_FALSE(original_id.empty());
        if (c.purge) {
            ASSERT_TRUE(delete_trash_items({ original_id }));
        }
        if (c.reuse) {
            auto other = trash_item(t / "other/x");
            ASSERT_TRUE(other);
            ASSERT_EQ(*other, original_id) << "the record name was not given again; the case shows nothing";
        }
        auto r = undo_journal().undo(**id);
        ASSERT_TRUE(r) << r.error().message;
        // The copy is taken back in every case.
        EXPECT_FALSE(qvtest::exists(t / "dst/x") && qvtest::read_text(t / "dst/x") == "new");
        if (!c.purge) {
            EXPECT_EQ(r->message, "Undid copy of 1 item");
            EXPECT_EQ(qvtest::read_text(t / "dst/x"), "old");
        } else {
            EXPECT_EQ(r->message, "Undid copy of 1 item; the replaced \"x\" is no longer in the Recycle Bin");
            EXPECT_EQ(names_shown(t / "dst"), std::vector<std::string> {});
        }
        // The unrelated item stays deleted, where its owner put it.
        EXPECT_EQ(qvtest::exists(t / "other/x"), !c.reuse);
        EXPECT_EQ(times_in_trash(t / "other/x"), c.reuse ? 1u : 0u);
    }
}

// Two sources of one name pasted with Replace (search results from two folders): the second
// never replaces the first; both are kept, one undo takes both back and brings the original
// back, and the labels count what the record did.
TEST_F(UndoSince, TwoSourcesOfOneNameAreBothKeptAndUndoneAsOne)
{
    TempDir t;
    qvtest::make_dirs(t / "one");
    qvtest::make_dirs(t / "two");
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(t / "one/a.txt", "first");
    qvtest::write_text(t / "two/a.txt", "second");
    qvtest::write_text(t / "dst/a.txt", "original");
    const std::string before = qvtest::tree_text(t / "dst");
    auto id = copy_items({ t / "one/a.txt", t / "two/a.txt" }, t / "dst", true);
    ASSERT_TRUE(id && *id) << qvtest::outcome_text(id);
    EXPECT_EQ(names_shown(t / "dst"), (std::vector<std::string> { "a (2).txt", "a.txt" }));
    EXPECT_EQ(qvtest::read_text(t / "dst/a.txt"), "first");
    EXPECT_EQ(qvtest::read_text(t / "dst/a (2).txt"), "second");
    EXPECT_EQ(times_in_trash(t / "dst/a.txt"), 1u) << "only the original is replaced";
    EXPECT_EQ(undo_journal().peek().undo, "Copy 2 items");
    auto r = undo_journal().undo();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message, "Undid copy of 2 items");
    EXPECT_EQ(qvtest::tree_text(t / "dst"), before);
    // In the redo list the record still says what it was, and its redo is refused as always.
    EXPECT_EQ(undo_journal().peek().redo, "Copy 2 items");
    EXPECT_EQ(undo_journal().redo().error().message, "that copy can't be redone");
    EXPECT_FALSE(undo_journal().peek().redo);
}

// A record holding one path twice (as an older paste recorded two sources of one name) takes it
// back once and answers success: nothing left to take back is no failure.
TEST_F(UndoSince, ARecordNamingOnePathTwiceIsUndoneWithoutAFailure)
{
    TempDir t;
    qvtest::write_text(t / "a.txt", "pasted");
    auto c = created_item(t / "a.txt");
    undo_journal().push_undo(CopyRecord { { c, c } });
    EXPECT_EQ(undo_journal().peek().undo, "Copy 2 items");
    auto r = undo_journal().undo();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->message, "Undid copy of 1 item");
    EXPECT_FALSE(qvtest::exists(t / "a.txt"));
}

namespace {
// Runs fn in a child that has become the ordinary user nobody (65534); answers what fn answered,
// or why it could not run. Permission refusals do not happen to root.
std::string as_nobody_user(const std::function<std::string()>& fn)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0)
            out = "cannot become nobody";
        else
            out = fn();
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

template <class T> std::string refusal_of(const qv::Result<T>& r) { return r ? "done" : r.error().message; }
} // namespace

// Refusals name what refused: the renamed item, the folder that takes no new items, the folder
// that lets none out; a refusal of the item itself still names the item.
TEST_F(UndoSince, RefusalsNameTheItemOrTheFolderAtFault)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become the ordinary user nobody";
    // A folder nobody can reach: under /tmp, owned by nobody, removed at the end.
    char tmpl[] = "/tmp/qv-refusals-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::string root = tmpl;
    auto at = [&](const std::string& rel) { return root + "/" + rel; };
    qvtest::make_dirs(at("ro"));
    qvtest::make_dirs(at("rw"));
    qvtest::write_text(at("ro/n.txt"), "n");
    qvtest::write_text(at("rw/m.txt"), "m");
    qvtest::write_text(at("rw/secret.txt"), "s");
    ASSERT_EQ(qvtest::sh("chown -R 65534:65534 '" + root + "' && chmod 755 '" + root + "' && chmod 555 '"
                  + at("ro") + "' && chmod 000 '" + at("rw/secret.txt") + "'"),
        0);
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string error;
    } cases[] = {
        { "rename in a read-only folder", [&] { return refusal_of(rename_item(at("ro/n.txt"), "z.txt")); },
            "cannot rename " + at("ro/n.txt") + ": Permission denied (os error 13)" },
        { "copy into a read-only folder", [&] { return refusal_of(copy_items({ at("rw/m.txt") }, at("ro"), false)); },
            "cannot copy into " + at("ro") + ": Permission denied (os error 13)" },
        { "Replace into a read-only folder",
            [&] { return refusal_of(copy_items({ at("rw/m.txt") }, at("ro"), true)); },
            "cannot copy into " + at("ro") + ": Permission denied (os error 13); nothing was pasted" },
        { "move into a read-only folder", [&] { return refusal_of(move_items({ at("rw/m.txt") }, at("ro"), false)); },
            "cannot move into " + at("ro") + ": Permission denied (os error 13)" },
        { "move out of a read-only folder",
            [&] { return refusal_of(move_items({ at("ro/n.txt") }, at("rw"), false)); },
            "cannot move n.txt out of " + at("ro") + ": Permission denied (os error 13)" },
        { "duplicate in a read-only folder", [&] { return refusal_of(duplicate_items({ at("ro/n.txt") })); },
            "cannot duplicate into " + at("ro") + ": Permission denied (os error 13)" },
        { "copy of an unreadable item into a writable folder",
            [&] {
                qvtest::make_dirs(at("rw/into"));
                return refusal_of(copy_items({ at("rw/secret.txt") }, at("rw/into"), false));
            },
            "cannot copy secret.txt: Permission denied (os error 13)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(as_nobody_user(c.run), c.error) << c.what;
    EXPECT_EQ(names_shown(at("ro")), std::vector<std::string> { "n.txt" });
    EXPECT_TRUE(qvtest::exists(at("rw/m.txt")));
    qvtest::sh("chmod -R u+rwX '" + root + "'");
    (void)remove_tree(root);
}
