// Where a Recycle Bin item may come back to, and what the listing says it is. A record names its
// place as text: a crafted one must not make folders anywhere before its restore is refused.
#include "child_fixtures.hpp"
#include "files/trash.hpp"
#include "fixtures.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
std::string places_home_trash() { return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash"; }

void craft(const std::string& trash, const std::string& stem, const std::string& path)
{
    qvtest::make_dirs(trash + "/files");
    qvtest::make_dirs(trash + "/info");
    qvtest::write_text(trash + "/files/" + stem, "crafted");
    qvtest::write_text(
        trash + "/info/" + stem + ".trashinfo", "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-02-03T04:05:06\n");
}
}

TEST(TrashPlaces, RestoreRefusesAPlaceOffItsVolumeBeforeMakingAnything)
{
    TempDir t;
    qvtest::make_dirs(t / "vol");
    auto report = qvtest::in_mount_namespace([&] { return qvtest::mount_tmpfs(t / "vol"); },
        [&]() -> std::string {
            std::string r;
            const std::string volume_trash = t / "vol/.Trash-" + std::to_string(::getuid());
            struct Case {
                const char* how;
                std::string trash, stem, recorded, restored_to;
            } cases[] = {
                { "an absolute path off the volume", volume_trash, "abs", t / "victim/.ssh/abs",
                    t / "victim/.ssh/abs" },
                { "a relative path leaving the volume", volume_trash, "rel", "../victim/.ssh/rel",
                    t / "vol/../victim/.ssh/rel" },
                { "a home record naming another volume", places_home_trash(), "other", t / "vol/made/here/other",
                    t / "vol/made/here/other" },
            };
            for (const auto& c : cases) {
                craft(c.trash, c.stem, c.recorded);
                std::string id = c.trash + "/info/" + c.stem + ".trashinfo";
                auto back = restore_trash({ id });
                std::string want = "cannot restore " + c.restored_to + ": it was not deleted from this volume";
                if (qvtest::outcome_text(back) != want)
                    r += std::string(c.how) + " answered " + qvtest::outcome_text(back) + "\n";
                if (qvtest::exists(t / "victim") || qvtest::exists(t / "vol/made"))
                    r += std::string(c.how) + " made folders before it was refused\n";
                if (qvtest::read_text(c.trash + "/files/" + c.stem) != "crafted")
                    r += std::string(c.how) + " moved the item\n";
            }
            // An item deleted from the volume still comes back, its folders made again.
            qvtest::make_dirs(t / "vol/docs/deep");
            qvtest::write_text(t / "vol/docs/deep/mine.txt", "mine");
            if (!trash_items({ t / "vol/docs/deep/mine.txt" }))
                return r + "the volume's own item could not be deleted\n";
            qvtest::sh("rm -rf '" + t / "vol/docs" + "'");
            for (const auto& i : list_trash())
                if (i.original_path == t / "vol/docs/deep/mine.txt") {
                    auto back = restore_trash({ i.id });
                    if (!back || qvtest::read_text(t / "vol/docs/deep/mine.txt") != "mine")
                        r += "the volume's own item answered " + qvtest::outcome_text(back) + "\n";
                }
            return r;
        });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

// A link in the Recycle Bin is listed as the link it is, as delete and restore treat it.
TEST(TrashPlaces, ALinkToAFolderIsListedAsALink)
{
    TempDir t;
    qvtest::make_dirs(t / "folder");
    ASSERT_EQ(::symlink((t / "folder").c_str(), (t / "link").c_str()), 0);
    ASSERT_TRUE(trash_items({ t / "link", t / "folder" }));
    int seen = 0;
    for (const auto& i : list_trash()) {
        if (i.original_path == t / "link") {
            EXPECT_FALSE(i.dir);
            ++seen;
        }
        if (i.original_path == t / "folder") {
            EXPECT_TRUE(i.dir);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}
