// A folder copied or moved into itself, however the destination is reached: through a link, or
// through a second mount of the same folder (a bind mount), which path texts alone cannot see.
#include "files/transfer.hpp"
#include "files/undo_journal.hpp"
#include "child_fixtures.hpp"
#include "fixtures.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

TEST(IntoItself, RefusedThroughLinksAndSecondMounts)
{
    TempDir t;
    qvtest::make_dirs(t / "data");
    qvtest::make_dirs(t / "again");
    // A small volume, so that a copy that does nest itself ends soon, the volume full.
    auto report = qvtest::in_mount_namespace(
        [&] { return qvtest::mount_tmpfs(t / "data", "size=2m,nr_inodes=400") && qvtest::bind_mount(t / "data", t / "again"); },
        [&] {
            undo_journal().clear();
            std::string r;
            qvtest::make_dirs(t / "data/A/sub");
            qvtest::write_text(t / "data/A/f.txt", "f");
            ::symlink((t / "data/A/sub").c_str(), (t / "link-into-A").c_str());
            struct Case {
                const char* how;
                bool move;
                std::string item, dest;
            } cases[] = {
                { "copy into itself", false, t / "data/A", t / "data/A" },
                { "copy through a link", false, t / "data/A", t / "link-into-A" },
                { "copy into the second mount of itself", false, t / "data/A", t / "again/A" },
                { "copy below the second mount of itself", false, t / "data/A", t / "again/A/sub" },
                { "copy from the second mount into the first", false, t / "again/A", t / "data/A/sub" },
                { "move into the second mount of itself", true, t / "data/A", t / "again/A/sub" },
            };
            const std::string before = qvtest::tree_text(t / "data");
            for (const auto& c : cases) {
                auto done = c.move ? move_items({ c.item }, c.dest) : copy_items({ c.item }, c.dest);
                std::string want = c.move ? "cannot move A: a folder cannot be moved into itself"
                                          : "cannot copy A: a folder cannot be copied into itself";
                if (qvtest::outcome_text(done) != want)
                    r += std::string(c.how) + " answered: " + qvtest::outcome_text(done) + "\n";
                if (qvtest::tree_text(t / "data") != before)
                    r += std::string(c.how) + " changed the folder\n";
                qvtest::sh("rm -rf '" + t / "data/A/sub/A" + "' '" + t / "data/A/A" + "'");
            }
            // Beside itself, in the folder it is in (reached through the second mount), is fine.
            auto beside = copy_items({ t / "data/A" }, t / "again");
            if (!beside || qvtest::read_text(t / "data/A (2)/f.txt") != "f")
                r += "a copy beside itself answered: " + qvtest::outcome_text(beside) + "\n";
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

// A folder pasted into a second mount of one of its own subfolders: walking ".." from that mount's
// root leaves the mount, so no look at the destination's ancestors sees the source. The copy ends
// when it meets a folder it made itself, and takes its unfinished copy back.
TEST(IntoItself, RefusedThroughASecondMountOfASubfolder)
{
    TempDir t;
    qvtest::make_dirs(t / "data");
    qvtest::make_dirs(t / "view");
    auto report = qvtest::in_mount_namespace(
        [&] {
            if (!qvtest::mount_tmpfs(t / "data", "size=2m,nr_inodes=400"))
                return false;
            qvtest::make_dirs(t / "data/A/sub");
            qvtest::write_text(t / "data/A/f.txt", "f");
            return qvtest::bind_mount(t / "data/A/sub", t / "view");
        },
        [&] {
            std::string r;
            const std::string before = qvtest::tree_text(t / "data");
            for (bool move : { false, true }) {
                undo_journal().clear();
                auto done = move ? move_items({ t / "data/A" }, t / "view") : copy_items({ t / "data/A" }, t / "view");
                std::string want = move ? "cannot move A: a folder cannot be moved into itself"
                                        : "cannot copy A: a folder cannot be copied into itself";
                if (qvtest::outcome_text(done) != want)
                    r += std::string(move ? "move" : "copy") + " answered: " + qvtest::outcome_text(done) + "\n";
                if (qvtest::tree_text(t / "data") != before)
                    r += std::string(move ? "move" : "copy") + " changed the folder: " + qvtest::tree_text(t / "data") + "\n";
                if (undo_journal().undo_size() != 0)
                    r += std::string(move ? "move" : "copy") + " was recorded\n";
            }
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}
