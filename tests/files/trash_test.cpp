#include "files/trash.hpp"
#include "fixtures.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
std::string home_trash()
{
    const char* d = std::getenv("XDG_DATA_HOME");
    return std::string(d) + "/Trash";
}

std::optional<TrashItem> find_item(const std::string& original)
{
    for (auto& i : list_trash())
        if (i.original_path == original)
            return i;
    return std::nullopt;
}
}

TEST(Trash, InfoFilesParseAndEncode)
{
    EXPECT_EQ(trash_path_encode("/home/me/a b%.txt"), "/home/me/a%20b%25.txt");
    EXPECT_EQ(trash_path_decode("/x/%C3%A9t%C3%A9"), "/x/\xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(trash_path_decode("/bad%2"));
    EXPECT_FALSE(trash_path_decode("/nul%00"));
    auto i = parse_trashinfo("[Trash Info]\nPath=/a/b%20c\nDeletionDate=2024-02-03T04:05:06\n", "");
    ASSERT_TRUE(i);
    EXPECT_EQ(i->path, "/a/b c");
    ASSERT_TRUE(i->deleted_at_ms);
    auto rel = parse_trashinfo("[Trash Info]\nPath=docs/x\n", "/mnt/usb");
    ASSERT_TRUE(rel);
    EXPECT_EQ(rel->path, "/mnt/usb/docs/x");
    EXPECT_FALSE(rel->deleted_at_ms);
    EXPECT_FALSE(parse_trashinfo("[Other]\nPath=/a\n", ""));
    EXPECT_FALSE(parse_trashinfo("[Trash Info]\nDeletionDate=2024-02-03T04:05:06\n", ""));
}

TEST(Trash, RoundTripInTheHomeTrash)
{
    TempDir t;
    qvtest::make_dirs(t / "docs/sub");
    qvtest::write_text(t / "docs/a.txt", "alpha");
    qvtest::write_text(t / "docs/sub/b.txt", "beta");
    qvtest::write_text(t / "docs/a.txt.keep", "");
    ASSERT_EQ(::symlink("/nowhere", (t / "docs/link").c_str()), 0);

    auto r = trash_items({ t / "docs/a.txt", t / "docs/sub", t / "docs/link" });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(qvtest::exists(t / "docs/a.txt"));
    EXPECT_FALSE(qvtest::exists(t / "docs/sub"));
    EXPECT_FALSE(qvtest::exists(t / "docs/link"));
    // Other tests of this run may have left an "a.txt" in the same Recycle Bin: ours is the record
    // that names our path, whatever number its name took.
    auto a_found = find_item(t / "docs/a.txt");
    ASSERT_TRUE(a_found);
    auto info = qvtest::read_text(a_found->id);
    EXPECT_NE(info.find("[Trash Info]\nPath=" + t / "docs/a.txt" + "\nDeletionDate="), std::string::npos);

    auto a = find_item(t / "docs/a.txt");
    auto sub = find_item(t / "docs/sub");
    auto link = find_item(t / "docs/link");
    ASSERT_TRUE(a && sub && link);
    EXPECT_EQ(a->name, "a.txt");
    EXPECT_EQ(a->size, 5u);
    EXPECT_FALSE(a->dir);
    EXPECT_TRUE(sub->dir);
    EXPECT_EQ(sub->size, 4u); // the folder's size when it was deleted
    EXPECT_NE(qvtest::read_text(home_trash() + "/directorysizes").find("4 "), std::string::npos);
    EXPECT_TRUE(a->deleted_at_ms.has_value());
    auto j = to_json(*a);
    EXPECT_EQ(j["id"], a->id);
    EXPECT_TRUE(j.contains("deletedAtMs"));

    // The same name trashed again gets its own entry.
    qvtest::write_text(t / "docs/a.txt", "second");
    ASSERT_TRUE(trash_items({ t / "docs/a.txt" }));
    int count = 0;
    for (auto& i : list_trash())
        count += i.original_path == t / "docs/a.txt";
    EXPECT_EQ(count, 2);

    // Restore recreates missing folders and never replaces.
    qvtest::sh("rm -rf '" + t / "docs" + "'");
    ASSERT_TRUE(restore_trash({ sub->id, link->id }));
    EXPECT_EQ(qvtest::read_text(t / "docs/sub/b.txt"), "beta");
    EXPECT_EQ(qvtest::read_text(home_trash() + "/directorysizes").find(" sub\n"), std::string::npos);
    EXPECT_TRUE(qvtest::exists(t / "docs/link"));
    ASSERT_TRUE(restore_trash({ a->id }));
    auto again = find_item(t / "docs/a.txt");
    ASSERT_TRUE(again);
    auto clash = restore_trash({ again->id });
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message, "cannot restore " + t / "docs/a.txt" + ": an item with that name already exists");
    EXPECT_EQ(qvtest::read_text(t / "docs/a.txt"), "alpha");

    // Delete for good removes contents and record.
    ASSERT_TRUE(delete_trash_items({ again->id }));
    EXPECT_FALSE(find_item(t / "docs/a.txt"));
    EXPECT_FALSE(qvtest::exists(again->id));
}

TEST(Trash, RefusesIdsOutsideATrashFolder)
{
    TempDir t;
    qvtest::write_text(t / "x.trashinfo", "[Trash Info]\nPath=/etc/passwd\n");
    qvtest::write_text(t / "x", "victim");
    for (const std::string& id : { t / "x.trashinfo", t / "x", std::string("/etc/passwd"),
             home_trash() + "/info/../../x.trashinfo", home_trash() + "/files/x.trashinfo",
             std::string("relative.trashinfo"), home_trash() + "/info/.trashinfo" }) {
        EXPECT_EQ(restore_trash({ id }).error().message, "not a Recycle Bin item: " + id);
        EXPECT_EQ(delete_trash_items({ id }).error().message, "not a Recycle Bin item: " + id);
    }
    EXPECT_EQ(qvtest::read_text(t / "x"), "victim");
}

TEST(Trash, RefusesIdsThatAreNoRecordOfTheirTrash)
{
    TempDir t;
    qvtest::write_text(t / "kept.txt", "kept");
    ASSERT_TRUE(trash_items({ t / "kept.txt" }));
    auto kept = find_item(t / "kept.txt");
    ASSERT_TRUE(kept);
    // Contents without a record of their own: nothing in the listing names them.
    qvtest::write_text(home_trash() + "/files/ghost", "ghost");
    std::string info = home_trash() + "/info/";
    // The stems "." and ".." would name the files folder or the trash itself.
    for (const std::string& id : { info + "...trashinfo", info + "..trashinfo", info + "ghost.trashinfo" }) {
        EXPECT_EQ(delete_trash_items({ id }).error().message, "not a Recycle Bin item: " + id);
        EXPECT_EQ(restore_trash({ id }).error().message, "not a Recycle Bin item: " + id);
    }
    EXPECT_EQ(qvtest::read_text(home_trash() + "/files/ghost"), "ghost");
    EXPECT_EQ(qvtest::read_text(home_trash() + "/files/kept.txt"), "kept");
    EXPECT_TRUE(qvtest::exists(kept->id));
    ASSERT_TRUE(delete_trash_items({ kept->id }));
    ::unlink((home_trash() + "/files/ghost").c_str());
}

TEST(Trash, DamagedAndOrphanedRecords)
{
    TempDir t;
    qvtest::write_text(t / "seed", "");
    ASSERT_TRUE(trash_items({ t / "seed" })); // makes sure the home trash exists
    std::string info = home_trash() + "/info/";
    qvtest::write_text(info + "broken.trashinfo", "not an info file");
    qvtest::write_text(info + "orphan.trashinfo", "[Trash Info]\nPath=" + t / "orphan" + "\n");
    auto items = list_trash();
    for (auto& i : items)
        EXPECT_NE(i.id, info + "broken.trashinfo");
    auto orphan = find_item(t / "orphan");
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->deleted_at_ms);
    EXPECT_FALSE(items.empty());
    EXPECT_EQ(items.back().deleted_at_ms, std::nullopt); // undated items come last
    EXPECT_EQ(restore_trash({ info + "broken.trashinfo" }).error().message,
        "cannot read Recycle Bin entry: " + info + "broken.trashinfo");
    EXPECT_EQ(
        restore_trash({ orphan->id }).error().message, "the Recycle Bin item's contents are missing: " + t / "orphan");
    ASSERT_TRUE(delete_trash_items({ orphan->id, info + "broken.trashinfo" }));
    EXPECT_FALSE(qvtest::exists(orphan->id));
    auto missing = trash_items({ t / "missing" });
    EXPECT_EQ(missing.error().message,
        "cannot delete " + t / "missing" + ": No such file or directory (os error 2)");
}

TEST(Trash, SecondVolumeUsesItsOwnTrash)
{
    // /dev/shm is a separate tmpfs on most machines; else try mounting one (needs privileges).
    std::string vol = "/dev/shm";
    std::string mounted;
    struct stat a, b;
    TempDir t;
    if (::stat(vol.c_str(), &a) != 0 || ::stat(t.path().c_str(), &b) != 0 || a.st_dev == b.st_dev
        || ::access(vol.c_str(), W_OK) != 0) {
        mounted = t / "vol";
        qvtest::make_dirs(mounted);
        if (qvtest::sh("mount -t tmpfs -o size=4m tmpfs '" + mounted + "' 2>/dev/null") != 0)
            GTEST_SKIP() << "no second volume: /dev/shm is unusable and tmpfs cannot be mounted here";
        vol = mounted;
    }
    std::string dir = vol + "/qv-files-trash-" + std::to_string(::getpid());
    qvtest::make_dirs(dir);
    qvtest::write_text(dir + "/far.txt", "far");
    auto r = trash_items({ dir + "/far.txt" });
    ASSERT_TRUE(r) << r.error().message;
    std::string vtrash = vol + "/.Trash-" + std::to_string(::getuid());
    EXPECT_TRUE(qvtest::exists(vtrash + "/files/far.txt"));
    auto info = qvtest::read_text(vtrash + "/info/far.txt.trashinfo");
    EXPECT_NE(info.find("Path=qv-files-trash-"), std::string::npos); // relative to the volume's top
    auto item = find_item(dir + "/far.txt");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, vtrash + "/info/far.txt.trashinfo");
    ASSERT_TRUE(restore_trash({ item->id }));
    EXPECT_EQ(qvtest::read_text(dir + "/far.txt"), "far");
    ASSERT_TRUE(trash_items({ dir + "/far.txt" }));
    item = find_item(dir + "/far.txt");
    ASSERT_TRUE(item);
    ASSERT_TRUE(delete_trash_items({ item->id }));
    EXPECT_FALSE(qvtest::exists(vtrash + "/files/far.txt"));
    qvtest::sh("rm -rf '" + dir + "' '" + vtrash + "'");
    if (!mounted.empty())
        qvtest::sh("umount '" + mounted + "'");
}
