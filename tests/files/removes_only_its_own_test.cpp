// An operation removes only what it made or copied: a move between volumes (and its undo and
// redo) removes only the entries its copy read and nobody changed since, and names the rest; an
// extraction unlinks only a file it wrote itself; a rename on a volume without the no-replace
// rename never replaces what holds the name.
#include "child_fixtures.hpp"
#include "files/extract.hpp"
#include "files/path_ops.hpp"
#include "files/pending_ops.hpp"
#include "files/transfer.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

// What a test does at a named point of an operation running in this process.
std::function<void(const char*)> g_at_point;
void at_point(const char* point)
{
    if (g_at_point)
        g_at_point(point);
}

struct AtPoint {
    explicit AtPoint(std::function<void(const char*)> f)
    {
        g_at_point = std::move(f);
        qv::set_stall_hook(&at_point);
    }
    ~AtPoint()
    {
        qv::set_stall_hook(nullptr);
        g_at_point = nullptr;
    }
};

void expect(std::string& report, bool ok, const std::string& what)
{
    if (!ok)
        report += what + "\n";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// Each door that moves an item between volumes by a copy, with another program saving into the
// source once the copy read everything: a file saved anew, a file the copy read that changed
// since, a file saved in a folder below. They stay, and the answer names them; what the copy
// read unchanged is gone from the source and whole at the destination.
TEST(RemovesOnlyItsOwn, AMoveBetweenVolumesLeavesWhatChangedMeanwhile)
{
    TempDir t;
    qvtest::make_dirs(t / "vol");
    qvtest::make_dirs(t / "elsewhere");
    auto report = qvtest::in_mount_namespace([&] { return qvtest::bind_mount(t / "elsewhere", t / "vol"); },
        [&] {
            std::string r;
            const std::string src = t / "src/F", dst = t / "vol/F";
            struct Door {
                const char* name;
                std::function<void()> prepare;
                std::function<std::string()> call; // answers the door's answer
                std::string from, to; // the folder the copy reads, and where it is whole after
                const char* point; // where the other program saves (the copy read everything)
            };
            const Door doors[] = {
                { "a move", [] {}, [&] { return qvtest::outcome_text(move_items({ src }, t / "vol")); }, src, dst,
                    "paste-remove" },
                { "the undo of a move", [&] { (void)move_items({ src }, t / "vol"); },
                    [&] { return qvtest::outcome_text(undo_journal().undo()); }, dst, src, "move-remove" },
                { "the redo of a move",
                    [&] {
                        (void)move_items({ src }, t / "vol");
                        (void)undo_journal().undo();
                    },
                    [&] { return qvtest::outcome_text(undo_journal().redo()); }, src, dst, "move-remove" },
            };
            for (const auto& d : doors) {
                qvtest::sh("rm -rf '" + t / "src" + "' '" + dst + "'");
                undo_journal().clear();
                qvtest::make_dirs(src + "/G");
                qvtest::write_text(src + "/x.txt", "x of F");
                qvtest::write_text(src + "/y.txt", "y of F");
                qvtest::write_text(src + "/G/z.txt", "z of G");
                d.prepare();
                std::string answer;
                {
                    AtPoint saver([&](const char* point) {
                        if (std::strcmp(point, d.point) != 0)
                            return;
                        qvtest::write_text(d.from + "/new.txt", "saved meanwhile");
                        qvtest::write_text(d.from + "/x.txt", "changed meanwhile");
                        qvtest::write_text(d.from + "/G/new2.txt", "saved below");
                    });
                    answer = d.call();
                }
                std::string n = d.name;
                expect(r, qvtest::tree_text(d.to) == "G{z.txt{z of G}}x.txt{x of F}y.txt{y of F}",
                    n + ": the copy is not whole: " + qvtest::tree_text(d.to));
                expect(r,
                    qvtest::tree_text(d.from)
                        == "G{new2.txt{saved below}}new.txt{saved meanwhile}x.txt{changed meanwhile}",
                    n + ": the source holds " + qvtest::tree_text(d.from));
                for (const char* left : { "/new.txt", "/x.txt", "/G/new2.txt" })
                    expect(r, has(answer, d.from + left), n + " does not name " + left + ": " + answer);
                expect(r, !has(answer, "y.txt") && !has(answer, "z.txt"), n + " names what it removed: " + answer);
            }
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

// An extraction writes a name the archive holds twice as the later member (its own first file
// goes), and never unlinks anything else at a member's name: a file somebody saved there while
// it ran stays, and the answer names the clash.
TEST(RemovesOnlyItsOwn, AnExtractionUnlinksOnlyItsOwnFiles)
{
    TempDir t;
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(t / "twice.zip", qvtest::make_zip({ { "d/a.txt", "first" }, { "d/a.txt", "second" } }));
    EXPECT_EQ(qvtest::outcome_text(extract_zip(t / "twice.zip", t / "dst")), "done");
    EXPECT_EQ(qvtest::tree_text(t / "dst/twice"), "d{a.txt{second}}");

    qvtest::write_text(
        t / "arc.zip", qvtest::make_zip({ { "d/m1.txt", "m1" }, { "d/m2.txt", "m2" }, { "m3.txt", "m3" } }));
    std::string answer;
    {
        int passes = 0;
        AtPoint saver([&](const char* point) {
            if (std::strcmp(point, "extract-member") != 0 || ++passes != 2)
                return;
            for (const auto& n : qvtest::names_in(t / "dst"))
                if (n.starts_with(".quorvane-"))
                    qvtest::write_text(t / ("dst/" + n + "/d/m2.txt"), "theirs");
        });
        answer = qvtest::outcome_text(extract_zip(t / "arc.zip", t / "dst"));
    }
    EXPECT_EQ(answer,
        "cannot write " + t / "dst/arc/d/m2.txt" + ": another item took its name while the extraction ran; "
            + t / "dst/arc" + " stays, as it holds what the extraction did not make or was changed since: \"d/m2.txt\"");
    EXPECT_EQ(qvtest::tree_text(t / "dst/arc"), "d{m2.txt{theirs}}");
    EXPECT_EQ(qvtest::names_in(t / "dst"), (std::vector<std::string> { "arc", "twice" }));
}

// Where the volume refuses the no-replace rename: files are linked then unlinked, folders made
// anew and filled; a taken name fails and keeps what holds it, every door of a commit goes on to
// the next free name, and a move of a folder keeps all it holds.
TEST(RemovesOnlyItsOwn, RenamesWithoutNoReplaceNeverReplace)
{
    TempDir t;
    struct Fallback {
        Fallback() { force_rename_fallback_for_tests(true); }
        ~Fallback() { force_rename_fallback_for_tests(false); }
    } fallback;
    qvtest::make_dirs(t / "F/G");
    qvtest::write_text(t / "F/x.txt", "x");
    qvtest::write_text(t / "F/G/z.txt", "z");
    qvtest::write_text(t / "f.txt", "ours");
    qvtest::write_text(t / "taken.txt", "theirs");
    qvtest::make_dirs(t / "taken");
    qvtest::write_text(t / "taken/keep.txt", "theirs");

    EXPECT_EQ(qvtest::outcome_text(rename_path(t / "f.txt", t / "taken.txt")), "File exists (os error 17)");
    EXPECT_EQ(qvtest::read_text(t / "taken.txt"), "theirs");
    EXPECT_EQ(qvtest::read_text(t / "f.txt"), "ours");
    EXPECT_EQ(qvtest::outcome_text(rename_path(t / "F", t / "taken")), "File exists (os error 17)");
    EXPECT_EQ(qvtest::tree_text(t / "taken"), "keep.txt{theirs}");
    EXPECT_EQ(qvtest::tree_text(t / "F"), "G{z.txt{z}}x.txt{x}");

    EXPECT_EQ(qvtest::outcome_text(rename_path(t / "f.txt", t / "g.txt")), "done");
    EXPECT_EQ(qvtest::read_text(t / "g.txt"), "ours");
    EXPECT_FALSE(qvtest::exists(t / "f.txt"));
    ::chmod((t / "F").c_str(), 0750);
    EXPECT_EQ(qvtest::outcome_text(rename_path(t / "F", t / "H")), "done");
    EXPECT_EQ(qvtest::tree_text(t / "H"), "G{z.txt{z}}x.txt{x}");
    EXPECT_FALSE(qvtest::exists(t / "F"));
    struct stat st;
    ASSERT_EQ(::lstat((t / "H").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // A paste and a commit to a free name: the next name, never the taken one.
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(t / "dst/g.txt", "theirs");
    ASSERT_TRUE(move_items({ t / "g.txt", t / "H" }, t / "dst"));
    EXPECT_EQ(qvtest::tree_text(t / "dst"), "H{G{z.txt{z}}x.txt{x}}g (2).txt{ours}g.txt{theirs}");
    qvtest::write_text(t / "one.txt", "one");
    auto used = commit_free(t / "one.txt", t / "dst", numbered_names("g.txt"));
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, t / "dst/g (3).txt");
}
