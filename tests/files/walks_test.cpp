// Tree walks that meet a volume mounted inside the tree, and trees deeper than the descriptors a
// process may hold.
#include "files/compress.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/properties.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/tree_walk.hpp"
#include "files/undo_journal.hpp"
#include "files/zip_reader.hpp"
#include "core/fs.hpp"
#include "child_fixtures.hpp"
#include "fixtures.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

class Walks : public ::testing::Test {
protected:
    void SetUp() override { undo_journal().clear(); }
    void TearDown() override
    {
        set_volume_root_probe_for_tests(nullptr);
        undo_journal().clear();
    }
};

// top/a.txt (3 bytes) beside top/vol, the folder a volume is (or counts as) mounted on.
void make_tree_with_volume(const std::string& top)
{
    qvtest::make_dirs(top + "/vol");
    qvtest::write_text(top + "/a.txt", "abc");
}

// Marks the folders at these paths as volume roots, by device and inode, so they stay marked
// wherever they are moved.
void mark_volume_roots(const std::vector<std::string>& paths)
{
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const auto& p : paths) {
        struct stat st;
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        ids.emplace_back(st.st_dev, st.st_ino);
    }
    set_volume_root_probe_for_tests([ids](const struct stat& st) {
        for (const auto& [dev, ino] : ids)
            if (st.st_dev == dev && st.st_ino == ino)
                return true;
        return false;
    });
}

// Runs body in a child process with a mount namespace of its own, in which a fresh tmpfs is
// mounted at each path (the mounts end with the child). The answer is what body reported
// (empty when every check held), or none when this system lets no test mount anything.
std::optional<std::string> with_mounts(const std::vector<std::string>& at, const std::function<std::string()>& body)
{
    return qvtest::in_mount_namespace(
        [&] {
            for (const auto& p : at)
                if (!qvtest::mount_tmpfs(p))
                    return false;
            return true;
        },
        body);
}

void expect(std::string& report, bool ok, const std::string& what)
{
    if (!ok)
        report += what + "\n";
}

} // namespace

// Every removal that walks a tree stops at a volume mounted inside it (here: a folder marked as
// one, as a test without the right to mount sees it): the volume's files stay, and the removal
// fails where the mount point cannot go, naming it. Undo of a copy removes nothing: a copy
// that something was mounted on since is no longer as the copy left it.
TEST_F(Walks, RemovalsNeverEmptyAVolumeInsideTheTree)
{
    struct Case {
        const char* name;
        // Sets up what is removed, marks its volume roots and answers the removal's result.
        std::function<qv::Result<void>(const TempDir&)> remove;
        std::string precious; // a file on the volume
        std::string message;
        const char* mount_point; // the end of the path the message names
    };
    const std::string mounted = "a volume is mounted at ";
    const Case cases[] = {
        { "permanent delete",
            [](const TempDir& t) {
                make_tree_with_volume(t / "top");
                qvtest::write_text(t / "top/vol/precious", "keep");
                mark_volume_roots({ t / "top/vol" });
                return remove_tree(t / "top");
            },
            "top/vol/precious", mounted, "/top/vol" },
        { "permanent delete of the volume's own folder",
            [](const TempDir& t) {
                make_tree_with_volume(t / "top");
                qvtest::write_text(t / "top/vol/precious", "keep");
                mark_volume_roots({ t / "top/vol" });
                return remove_tree(t / "top/vol");
            },
            "top/vol/precious", mounted, "/top/vol" },
        { "undo of a copy",
            [](const TempDir& t) -> qv::Result<void> {
                make_tree_with_volume(t / "top");
                qvtest::make_dirs(t / "dst");
                TRYV(copy_items({ t / "top" }, t / "dst"));
                // Mounted on the copy after it was made.
                qvtest::write_text(t / "dst/top/vol/precious", "keep");
                mark_volume_roots({ t / "dst/top/vol" });
                if (auto u = undo_journal().undo(); !u)
                    return qv::fail_with(u.error());
                return {};
            },
            "dst/top/vol/precious", "cannot undo copy: changed since the copy, so left in place: \"top\"", "" },
        { "deleting a Recycle Bin item",
            [](const TempDir& t) -> qv::Result<void> {
                make_tree_with_volume(t / "top");
                qvtest::write_text(t / "top/vol/precious", "keep");
                mark_volume_roots({ t / "top/vol" });
                TRYV(trash_items({ t / "top" }));
                for (const auto& item : list_trash())
                    if (item.original_path == t / "top") {
                        auto r = delete_trash_items({ item.id });
                        // What is left goes back where it was, so the test can look at it, and
                        // the Recycle Bin is left as it was found.
                        auto restored = restore_trash({ item.id });
                        ::unlink(item.id.c_str());
                        if (!restored)
                            return qv::fail("the item's contents are gone");
                        return r;
                    }
                return qv::fail("not in the Recycle Bin");
            },
            "top/vol/precious", "cannot remove ", "/files/top/vol" },
    };
    for (const auto& c : cases) {
        TempDir t;
        auto r = c.remove(t);
        ASSERT_FALSE(r) << c.name;
        const std::string& m = r.error().message;
        EXPECT_NE(m.find(c.message), std::string::npos) << c.name << ": " << m;
        if (*c.mount_point) {
            EXPECT_NE(m.find(mounted), std::string::npos) << c.name << ": " << m;
            EXPECT_TRUE(m.ends_with(c.mount_point)) << c.name << ": " << m;
        }
        EXPECT_EQ(qvtest::read_text(t / c.precious), "keep") << c.name;
        set_volume_root_probe_for_tests(nullptr);
    }
}

TEST_F(Walks, CopyAndSizeLeaveOutAVolumeInsideTheTree)
{
    TempDir t;
    make_tree_with_volume(t / "top");
    qvtest::write_text(t / "top/vol/big", std::string(1000, 'x'));
    mark_volume_roots({ t / "top/vol" });
    EXPECT_EQ(folder_size(t / "top"), 3u);
    // The selected folder itself is counted whole, volume or not.
    EXPECT_EQ(folder_size(t / "top/vol"), 1000u);
    qvtest::make_dirs(t / "dst");
    ASSERT_TRUE(copy_items({ t / "top" }, t / "dst"));
    EXPECT_EQ(qvtest::read_text(t / "dst/top/a.txt"), "abc");
    EXPECT_EQ(qvtest::names_in(t / "dst/top/vol"), std::vector<std::string> {});
}

// Compress does the same as copy and size: the volume's files are not packed; its mount point is
// stored as the empty folder it is, and named among what was left out.
TEST_F(Walks, CompressLeavesOutAVolumeInsideTheTree)
{
    TempDir t;
    make_tree_with_volume(t / "top");
    qvtest::write_text(t / "top/vol/big", std::string(1000, 'x'));
    mark_volume_roots({ t / "top/vol" });
    qvtest::make_dirs(t / "dst");
    auto made = compress_items({ t / "top" }, t / "dst");
    set_volume_root_probe_for_tests(nullptr);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->skipped, std::vector<std::string> { "top/vol" });
    auto members = read_central_directory(qvtest::read_text(made->path));
    ASSERT_TRUE(members);
    std::vector<std::string> names;
    for (const auto& m : *members)
        names.push_back(m.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "top/a.txt", "top/vol/" }));
}

// The same rules with real file systems mounted, where the system allows it. A removal that a
// mount stops names the mount point, not the tree it was asked to remove.
TEST_F(Walks, MountedVolumes)
{
    TempDir t;
    make_tree_with_volume(t / "top");
    qvtest::make_dirs(t / "other");
    auto report = with_mounts({ t / "top/vol", t / "other" }, [&] {
        std::string r;
        qvtest::write_text(t / "top/vol/precious", "keep");
        const std::string stopped = "a volume is mounted at " + t / "top/vol";
        expect(r, folder_size(t / "top") == 3u, "the folder size counts the mounted volume");
        expect(r, copy_tree(t / "top", t / "copy").has_value(), "the copy failed");
        expect(r, qvtest::names_in(t / "copy/vol").empty(), "the copy took the mounted volume's files");
        // A move to another volume copies, then removes only what it copied: the mount point
        // stays, and is named.
        auto moved = move_items({ t / "top" }, t / "other");
        expect(r,
            qvtest::outcome_text(moved)
                == "moved top to " + t / "other/top" + "; " + t / "top/vol"
                    + " stays where it was: the copy did not take it as it is now (it was saved there or changed "
                      "while the copy ran, or is another volume)",
            "the move answered: " + qvtest::outcome_text(moved));
        expect(r, qvtest::names_in(t / "other/top/vol").empty(), "the move took the mounted volume's files");
        for (const char* p : { "top", "top/vol" }) {
            auto removed = remove_tree(t / p);
            expect(r, qvtest::outcome_text(removed) == stopped, std::string("removing ") + p + " answered: " + qvtest::outcome_text(removed));
        }
        // In the Recycle Bin the mount went along with its folder: deleting it for good stops there.
        auto trashed = trash_items({ t / "top" });
        expect(r, trashed.has_value(), "trashing answered: " + qvtest::outcome_text(trashed));
        for (const auto& item : list_trash())
            if (item.original_path == t / "top") {
                auto purged = delete_trash_items({ item.id });
                std::string trash = parent_of(parent_of(item.id).value_or("")).value_or("");
                expect(r, qvtest::outcome_text(purged) == "cannot remove " + item.id + ": a volume is mounted at " + trash + "/files/top/vol",
                    "deleting it from the Recycle Bin answered: " + qvtest::outcome_text(purged));
                expect(r, restore_trash({ item.id }).has_value(), "it did not come back");
            }
        expect(r, qvtest::read_text(t / "top/vol/precious") == "keep", "the volume's file is gone");
        return r;
    });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here; the walks' rules are covered through marked folders";
    EXPECT_EQ(*report, "");
}

namespace {
// A chain "d/d/d/..." of the given depth with a one-byte file "f" in every folder whose depth
// is a multiple of `every`, made through descriptors so it may be deeper than any path the
// system takes.
void make_deep(const std::string& top, int depth, int every)
{
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i <= depth; ++i) {
        if (i % every == 0) {
            int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_EQ(::write(f, "x", 1), 1);
            ::close(f);
        }
        if (i == depth)
            break;
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

// Lowers the process's descriptor limit for the scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        struct rlimit lower = m_old;
        lower.rlim_cur = std::min(soft, m_old.rlim_cur);
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    struct rlimit m_old { };
};

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

// Deeper than the usual limit of 1,024 descriptors: the size and the archive come out whole.
TEST_F(Walks, DeepTreesUnderTheDescriptorLimit)
{
    constexpr int kDepth = 1500, kEvery = 150;
    TempDir t;
    make_deep(t / "deep", kDepth, kEvery);
    // A link that leads into another deep chain: climbing back out of it cannot go through "..".
    make_deep(t / "side", 60, 60);
    std::string at100 = t / ("deep/" + repeat("d/", 100));
    ASSERT_EQ(::symlink((t / "side").c_str(), (at100 + "side").c_str()), 0);
    qvtest::make_dirs(t / "out");

    DescriptorLimit limit(1024);
    EXPECT_EQ(folder_size(t / "deep"), 11u); // the link adds nothing
    auto made = compress_items({ t / "deep" }, t / "out");
    ASSERT_TRUE(made) << made.error().message;
    auto image = qv::read_file(made->path);
    ASSERT_TRUE(image);
    auto members = read_central_directory(*image);
    ASSERT_TRUE(members) << members.error().message;
    std::vector<std::string> names, expected;
    for (const auto& m : *members)
        names.push_back(m.name);
    for (int i = 0; i <= kDepth; i += kEvery)
        expected.push_back("deep/" + repeat("d/", i) + "f");
    expected.push_back("deep/" + repeat("d/", 100) + "side/f");
    expected.push_back("deep/" + repeat("d/", 100) + "side/" + repeat("d/", 60) + "f");
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}
