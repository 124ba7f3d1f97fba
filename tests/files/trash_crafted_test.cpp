// Recycle Bins that are not what they seem: a crafted disk (or a home) whose trash folder, or its
// files or info folder, is a link to elsewhere or someone else's folder. Such a trash is never
// used: no door of the Recycle Bin lists, restores, erases or writes anything through it.
#include "files/trash.hpp"
#include "child_fixtures.hpp"
#include "fixtures.hpp"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

// A trash made to lead outside itself. `trash` is the trash folder, `victim` a folder of the
// person's that holds holiday.jpg and the crafted folders' look-alikes.
struct Crafting {
    const char* name;
    std::function<void(const std::string& trash, const std::string& victim)> make;
};

void record(const std::string& info_dir, const std::string& path)
{
    qvtest::write_text(info_dir + "/holiday.jpg.trashinfo", "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-02-03T04:05:06\n");
}

const std::vector<Crafting>& craftings()
{
    static const std::vector<Crafting> all {
        { "files is a link to the person's folder",
            [](const std::string& trash, const std::string& victim) {
                qvtest::make_dirs(trash + "/info");
                record(trash + "/info", victim + "/restored.jpg");
                ASSERT_EQ(::symlink(victim.c_str(), (trash + "/files").c_str()), 0);
            } },
        { "info is a link to the person's folder",
            [](const std::string& trash, const std::string& victim) {
                qvtest::make_dirs(trash + "/files");
                qvtest::write_text(trash + "/files/holiday.jpg", "in the trash");
                record(victim, victim + "/restored.jpg");
                ASSERT_EQ(::symlink(victim.c_str(), (trash + "/info").c_str()), 0);
            } },
        { "files is someone else's folder",
            [](const std::string& trash, const std::string&) {
                qvtest::make_dirs(trash + "/info");
                qvtest::make_dirs(trash + "/files");
                qvtest::write_text(trash + "/files/holiday.jpg", "someone else's");
                record(trash + "/info", trash + "/../restored.jpg");
                ASSERT_EQ(::chown((trash + "/files").c_str(), ::getuid() + 4242, ::getgid()), 0);
            } },
        { "the trash folder is a link to the person's folder",
            [](const std::string& trash, const std::string& victim) {
                qvtest::make_dirs(victim + "/files");
                qvtest::make_dirs(victim + "/info");
                qvtest::write_text(victim + "/files/holiday.jpg", "the person's");
                record(victim + "/info", victim + "/restored.jpg");
                ASSERT_EQ(::symlink(victim.c_str(), trash.c_str()), 0);
            } },
    };
    return all;
}

// Tries every door of the Recycle Bin on the crafted trash; answers what went wrong, empty when
// nothing did. `item` is a file beside the trash that the person sends to the Recycle Bin.
std::string try_every_door(const std::string& trash, const std::string& victim, const std::string& item)
{
    std::string report;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            report += what + "\n";
    };
    const std::string before = qvtest::tree_text(victim);
    const std::string id = trash + "/info/holiday.jpg.trashinfo";
    for (const auto& i : list_trash())
        expect(i.id.rfind(trash, 0) != 0 && i.name != "holiday.jpg", "listed " + i.id);
    auto purged = delete_trash_items({ id });
    expect(!purged && purged.error().message == "not a Recycle Bin item: " + id,
        "delete for good answered " + (purged ? std::string("success") : purged.error().message));
    auto restored = restore_trash({ id });
    expect(!restored && restored.error().message == "not a Recycle Bin item: " + id,
        "restore answered " + (restored ? std::string("success") : restored.error().message));
    auto trashed = trash_items({ item });
    expect(!trashed
            && trashed.error().message
                == "cannot delete " + item + ": no usable trash folder on its volume",
        "moving to the Recycle Bin answered " + (trashed ? std::string("success") : trashed.error().message));
    expect(qvtest::read_text(item) == "to be trashed", "the item left its place");
    expect(qvtest::tree_text(victim) == before, "the person's folder changed: " + qvtest::tree_text(victim));
    return report;
}

void make_victim(const std::string& victim, const std::string& item)
{
    qvtest::make_dirs(victim + "/Documents");
    qvtest::write_text(victim + "/holiday.jpg", "the person's picture");
    qvtest::write_text(victim + "/Documents/letter.txt", "the person's letter");
    qvtest::write_text(item, "to be trashed");
}

} // namespace

// A volume's trash ($topdir/.Trash-$uid), on a volume mounted for the test.
TEST(TrashCrafted, VolumeTrashIsNeverUsedThroughLinksOrStrangersFolders)
{
    for (const auto& c : craftings()) {
        TempDir t;
        qvtest::make_dirs(t / "vol");
        auto report = qvtest::in_mount_namespace([&] { return qvtest::mount_tmpfs(t / "vol"); },
            [&] {
                const std::string trash = t / ("vol/.Trash-" + std::to_string(::getuid()));
                make_victim(t / "vol/victim", t / "vol/new.txt");
                c.make(trash, t / "vol/victim");
                return try_every_door(trash, t / "vol/victim", t / "vol/new.txt");
            });
        if (!report)
            GTEST_SKIP() << "nothing can be mounted here; the home trash's test covers the same doors";
        EXPECT_EQ(*report, "") << c.name;
    }
}

// The home trash ($XDG_DATA_HOME/Trash), made for the test in a data folder of its own.
TEST(TrashCrafted, HomeTrashIsNeverUsedThroughLinksOrStrangersFolders)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    for (const auto& c : craftings()) {
        TempDir t;
        qvtest::make_dirs(t / "data");
        ::setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
        make_victim(t / "victim", t / "new.txt");
        c.make(t / "data/Trash", t / "victim");
        EXPECT_EQ(try_every_door(t / "data/Trash", t / "victim", t / "new.txt"), "") << c.name;
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    }
}

// Restoring several items where one's name is taken meanwhile: the others come back, and the
// one that cannot is named in plain words.
TEST(TrashCrafted, RestoreBringsBackWhatItCanAndNamesWhatIsTaken)
{
    TempDir t;
    qvtest::make_dirs(t / "docs");
    for (const char* n : { "a.txt", "b.txt", "c.txt" })
        qvtest::write_text(t / ("docs/" + std::string(n)), n);
    ASSERT_TRUE(trash_items({ t / "docs/a.txt", t / "docs/b.txt", t / "docs/c.txt" }));
    std::vector<std::string> ids;
    for (const char* n : { "a.txt", "b.txt", "c.txt" })
        for (const auto& i : list_trash())
            if (i.original_path == t / ("docs/" + std::string(n)))
                ids.push_back(i.id);
    ASSERT_EQ(ids.size(), 3u);
    qvtest::write_text(t / "docs/b.txt", "a new b");
    qvtest::write_text(t / "docs/c.txt", "a new c");
    auto r = restore_trash(ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
        "cannot restore " + t / "docs/b.txt" + ": an item with that name already exists; cannot restore "
            + t / "docs/c.txt" + ": an item with that name already exists");
    EXPECT_EQ(qvtest::read_text(t / "docs/a.txt"), "a.txt");
    EXPECT_EQ(qvtest::read_text(t / "docs/b.txt"), "a new b");
    EXPECT_EQ(qvtest::read_text(t / "docs/c.txt"), "a new c");
    // The two still in the Recycle Bin are still listed, and come back once their names are free.
    ::unlink((t / "docs/b.txt").c_str());
    ::unlink((t / "docs/c.txt").c_str());
    ASSERT_TRUE(restore_trash({ ids[1], ids[2] }));
    EXPECT_EQ(qvtest::read_text(t / "docs/c.txt"), "c.txt");
}
