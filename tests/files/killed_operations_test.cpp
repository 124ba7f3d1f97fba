// An operation killed part-way never loses or hides the person's items: after the next start
// every item is under its own name in the source, the destination or the Recycle Bin, and no
// hidden item of ours is left. Each operation runs in a child process that stops at a named
// point of its work and is killed there with SIGKILL; the next start is recover_pending_ops().
#include "child_fixtures.hpp"
#include "files/upload.hpp"
#include "files/compress.hpp"
#include "files/extract.hpp"
#include "files/path_text.hpp"
#include "files/pending_ops.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "files/zip_reader.hpp"
#include "fixtures.hpp"
#include "os/stream_files.hpp"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

// The child's stop: the k-th time it passes `point` once armed, it says so on the pipe and waits
// to be killed.
struct Stall {
    const char* point = "";
    int k = 0;
    int count = 0;
    int fd = -1;
    bool armed = false;
};
Stall g_stall;

void stall_here(const char* point)
{
    if (!g_stall.armed || std::strcmp(point, g_stall.point) != 0 || ++g_stall.count != g_stall.k)
        return;
    (void)!::write(g_stall.fd, "s", 1);
    for (;;)
        ::pause();
}

// Runs prepare, then act with the stop armed, in a child; kills the child at the stop. Answers
// whether it stopped there (false: act finished first).
bool run_and_kill(const std::function<void()>& prepare, const std::function<void()>& act, const char* point, int k)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_stall = Stall { point, k, 0, fds[1], false };
        qv::set_stall_hook(&stall_here);
        prepare();
        g_stall.armed = true;
        act();
        ::_exit(0);
    }
    ::close(fds[1]);
    char c = 0;
    ssize_t n;
    while ((n = ::read(fds[0], &c, 1)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return n == 1;
}

bool is_ours(const std::string& name)
{
    return name.starts_with(".quorvane-") || name.ends_with(".part");
}

// Every file below path (not following links): its name and content, by path; and every hidden
// item of ours met on the way.
void survey(const std::string& path, std::multimap<std::string, std::string>& files, std::vector<std::string>& ours)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (is_ours(*last_component(path)))
        ours.push_back(path);
    if (S_ISREG(st.st_mode))
        files.emplace(*last_component(path), qvtest::read_text(path));
    else if (S_ISDIR(st.st_mode))
        for (const auto& n : qvtest::names_in(path))
            survey(path + "/" + n, files, ours);
}

// The Recycle Bin's items where they are kept.
std::vector<std::string> trash_files()
{
    std::vector<std::string> out;
    for (const auto& item : list_trash()) {
        auto info = parent_of(item.id).value_or("");
        auto base = last_component(item.id).value_or("");
        base = base.substr(0, base.size() - std::string(".trashinfo").size());
        out.push_back(parent_of(info).value_or("") + "/files/" + base);
    }
    return out;
}

struct Row {
    const char* op;
    std::function<void()> prepare; // in the child, before the stop is armed
    std::function<void()> act;
    std::vector<std::pair<const char*, int>> deaths; // points and how many passes before
    // Whole items the person has, as (name, content); each must be found under its own name.
    std::vector<std::pair<std::string, std::string>> items;
    // A check of what the operation may have made (a whole archive, a whole folder).
    std::function<std::string()> whole = [] { return std::string(); };
};

std::string run_table(const TempDir& t, const std::string& vol, bool cross)
{
    std::string report;
    const std::string src = t / "src", dst = t / "dst";
    auto fresh = [&] {
        qvtest::sh("rm -rf '" + src + "' '" + dst + "' '" + vol + "'/* '" + vol + "'/.[!.]*");
        for (const auto& item : list_trash())
            (void)delete_trash_items({ item.id });
        qvtest::make_dirs(src + "/F/G");
        qvtest::make_dirs(dst);
        qvtest::write_text(src + "/a.txt", "a of src");
        qvtest::write_text(src + "/b.txt", "b of src");
        qvtest::write_text(src + "/F/x.txt", "x of F");
        qvtest::write_text(src + "/F/y.txt", "y of F");
        qvtest::write_text(src + "/F/G/z.txt", "z of G");
        qvtest::write_text(src + "/arc.zip",
            qvtest::make_zip({ { "d/m1.txt", "m1" }, { "d/m2.txt", "m2" }, { "m3.txt", "m3" }, { "m4.txt", "m4" } }));
    };
    const std::vector<std::pair<std::string, std::string>> src_items
        = { { "a.txt", "a of src" }, { "b.txt", "b of src" }, { "x.txt", "x of F" }, { "y.txt", "y of F" },
              { "z.txt", "z of G" } };
    const std::vector<std::string> picked = { src + "/a.txt", src + "/b.txt", src + "/F" };
    auto replaced_items = src_items;
    replaced_items.push_back({ "a.txt", "a of dst" });
    replaced_items.push_back({ "x.txt", "x of dst" });
    auto nothing = [] {};
    auto with_old = [&] {
        qvtest::make_dirs(dst + "/F");
        qvtest::write_text(dst + "/a.txt", "a of dst");
        qvtest::write_text(dst + "/F/x.txt", "x of dst");
    };
    auto whole_extraction = [&]() -> std::string {
        if (!qvtest::exists(dst + "/arc"))
            return {};
        if (qvtest::tree_text(dst + "/arc") != "d{m1.txt{m1}m2.txt{m2}}m3.txt{m3}m4.txt{m4}")
            return "a half-extracted folder under its real name: " + qvtest::tree_text(dst + "/arc");
        return {};
    };
    auto whole_archive = [&]() -> std::string {
        if (!qvtest::exists(dst + "/F.zip"))
            return {};
        auto members = read_central_directory(qvtest::read_text(dst + "/F.zip"));
        return members && members->size() == 4 ? std::string() : "a partial archive under its real name";
    };

    std::vector<Row> rows;
    if (!cross) {
        rows.push_back({ "same-volume cut", nothing, [&] { (void)move_items(picked, dst); },
            { { "paste-item", 2 }, { "paste-item", 3 } }, src_items });
        rows.push_back({ "same-volume Replace", with_old, [&] { (void)move_items(picked, dst, true); },
            { { "replace-trashed", 1 }, { "paste-item", 2 }, { "replace-trashed", 2 }, { "paste-item", 3 } },
            replaced_items });
        rows.push_back({ "copy with Replace", with_old, [&] { (void)copy_items(picked, dst, true); },
            { { "paste-commit", 1 }, { "replace-trashed", 1 }, { "copy-entry", 2 }, { "replace-trashed", 2 } },
            replaced_items });
        rows.push_back({ "extraction", nothing, [&] { (void)extract_zip(src + "/arc.zip", dst); },
            { { "extract-member", 1 }, { "extract-member", 3 }, { "extract-commit", 1 } }, {}, whole_extraction });
        rows.push_back({ "compress", nothing, [&] { (void)compress_items({ src + "/F" }, dst); },
            { { "compress-member", 1 }, { "compress-member", 3 } }, src_items, whole_archive });
        rows.push_back({ "a dropped file saved into a folder", nothing,
            [&] { (void)save_into_folder(dst, "dropped.txt", "dropped"); }, { { "upload-fill", 1 } }, src_items });
    } else {
        rows.push_back({ "copy between volumes", nothing, [&] { (void)copy_items(picked, vol); },
            { { "paste-commit", 1 }, { "copy-entry", 1 }, { "copy-entry", 3 }, { "paste-commit", 3 } }, src_items });
        rows.push_back({ "move between volumes", nothing, [&] { (void)move_items(picked, vol); },
            { { "paste-commit", 2 }, { "copy-entry", 2 }, { "copy-entry", 4 }, { "paste-remove", 1 },
                { "paste-remove", 3 } },
            src_items });
        rows.push_back({ "Replace between volumes", [&] {
            qvtest::make_dirs(vol + "/F");
            qvtest::write_text(vol + "/a.txt", "a of dst");
            qvtest::write_text(vol + "/F/x.txt", "x of dst"); },
            [&] { (void)move_items(picked, vol, true); },
            { { "replace-trashed", 1 }, { "copy-entry", 2 }, { "replace-trashed", 2 }, { "paste-remove", 1 } },
            replaced_items });
        rows.push_back({ "undo of a move between volumes", [&] { (void)move_items({ src + "/F" }, vol); },
            [&] { (void)undo_journal().undo(); },
            { { "copy-entry", 1 }, { "copy-entry", 3 }, { "move-commit", 1 }, { "move-remove", 1 } }, src_items });
        rows.push_back({ "redo of a move between volumes",
            [&] {
                (void)move_items({ src + "/F" }, vol);
                (void)undo_journal().undo();
            },
            [&] { (void)undo_journal().redo(); },
            { { "copy-entry", 2 }, { "move-commit", 1 }, { "move-remove", 1 } }, src_items });
    }

    for (const auto& row : rows) {
        for (const auto& [point, k] : row.deaths) {
            std::string at = std::string(row.op) + ", killed at " + point + " #" + std::to_string(k);
            fresh();
            if (!run_and_kill(row.prepare, row.act, point, k)) {
                report += at + ": the operation never got there\n";
                continue;
            }
            std::string said = recover_pending_ops();
            if (!recover_pending_ops().empty())
                report += at + ": the next start after that found more to do\n";
            std::multimap<std::string, std::string> files;
            std::vector<std::string> ours;
            survey(t.path(), files, ours);
            for (const auto& f : trash_files())
                survey(f, files, ours);
            for (const auto& o : ours)
                report += at + ": left " + o + "\n";
            if (!ours.empty() && said.empty())
                report += at + ": the start said nothing\n";
            auto items = row.items;
            items.push_back({ "arc.zip", qvtest::read_text(src + "/arc.zip") });
            for (const auto& [name, content] : items) {
                bool found = false;
                for (auto [it, end] = files.equal_range(name); it != end; ++it)
                    found = found || it->second == content;
                if (!found)
                    report += at + ": " + name + " (\"" + content + "\") is nowhere under its own name\n";
            }
            if (auto w = row.whole(); !w.empty())
                report += at + ": " + w + "\n";
        }
    }
    return report;
}

} // namespace

TEST(KilledOperations, NothingIsLostOrHiddenAfterTheNextStart)
{
    TempDir t;
    qvtest::make_dirs(t / "vol");
    EXPECT_EQ(run_table(t, t / "vol", false), "");
}

// Between volumes: a second mount (a bind mount of a folder of the same disk, across which a
// rename is refused as between two disks).
TEST(KilledOperations, NothingIsLostOrHiddenBetweenVolumes)
{
    TempDir t;
    qvtest::make_dirs(t / "vol");
    qvtest::make_dirs(t / "elsewhere");
    auto report = qvtest::in_mount_namespace(
        [&] { return qvtest::bind_mount(t / "elsewhere", t / "vol"); }, [&] { return run_table(t, t / "vol", true); });
    if (!report)
        GTEST_SKIP() << "nothing can be mounted here";
    EXPECT_EQ(*report, "");
}

// The start says once what it removed, and leaves alone what a live operation is making.
TEST(KilledOperations, TheStartLeavesALiveOperationAlone)
{
    TempDir t;
    {
        PendingOp live;
        std::string partial = live.partial_in(t.path());
        qvtest::write_text(partial, "being written");
        EXPECT_EQ(recover_pending_ops(), "");
        EXPECT_TRUE(qvtest::exists(partial));
        ::unlink(partial.c_str());
    }
    // Killed with a partial copy in place.
    bool stopped = run_and_kill([] {},
        [&] {
            PendingOp op;
            qvtest::write_text(op.partial_in(t.path()), "half");
            stall_point("test-point");
        },
        "test-point", 1);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(recover_pending_ops(),
        "An operation was stopped part-way before this start: 1 unfinished item of ours was removed; every item of "
        "yours stays under its own name.");
    EXPECT_EQ(qvtest::names_in(t.path()), std::vector<std::string> {});
    EXPECT_EQ(recover_pending_ops(), "");
}

// The partial files of downloads (installs, updates, project files) and backups, named by the
// writer's own random tag beside their place: killed while one is written (or between its
// making and the note of the name chosen), the next start removes it, and nothing else of
// that folder (the person's file of that name, a like name that was not the writer's).
TEST(KilledOperations, PartialDownloadsAndBackupsGo)
{
    TempDir t;
    qvtest::write_text(t / "app.bin", "the installed one");
    qvtest::write_text(t / "app.bin.0123abcd.part", "not ours: never journaled");
    qvtest::write_text(t / "backup.tar.gz", "the person's backup");
    bool stopped = run_and_kill([] {},
        [&] {
            qv::PendingOp download(false);
            download.note_part_files(t.path(), "app.bin");
            auto a = qv::os::PartFile::create_in(t.path(), "app.bin.part");
            qv::PendingOp backup(false);
            backup.note_part_files(t.path(), "backup.tar");
            auto b = qv::os::PartFile::create_in(t.path(), "backup.tar.part");
            if (a)
                download.note_partial(t.path(), a->path().filename().native());
            // The backup is killed between its file's making and the note of its name.
            if (a && b) {
                (void)a->write("half");
                (void)b->write("half");
            }
            stall_point("test-point");
        },
        "test-point", 1);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(qvtest::names_in(t.path()).size(), 5u);
    EXPECT_EQ(recover_pending_ops(),
        "2 operations were stopped part-way before this start: 2 unfinished items of ours were removed; every item "
        "of yours stays under its own name.");
    EXPECT_EQ(qvtest::names_in(t.path()),
        (std::vector<std::string> { "app.bin", "app.bin.0123abcd.part", "backup.tar.gz" }));
}
