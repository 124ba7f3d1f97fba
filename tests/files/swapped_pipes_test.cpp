// Commands that look at a path and then open it: a named pipe put in the file's place between the
// two must neither hold the command (a blocking open waits for a writer, for ever if none comes)
// nor be read as if it were the file. The test stops each command at its open of the path, swaps
// the pipe in, and watches whether any open of the pipe waits.
#include "coach/briefing.hpp"
#include "files/compress.hpp"
#include "files/extract.hpp"
#include "files/path_text.hpp"
#include "files/search.hpp"
#include "files/thumbnail.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/upload.hpp"
#include "installs/self_update.hpp"
#include "os/stream_files.hpp"
#include "voice/music.hpp"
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
template <class T> std::string text_of(const qv::Result<T>& r, const std::function<std::string(const T&)>& ok)
{
    return r ? ok(*r) : r.error().message;
}
}

TEST(SwappedPipes, NoDoorWaitsOnAPipeSwappedInAfterItsLook)
{
    TempDir t;
    qvtest::make_dirs(t / "dest");
    qvtest::make_dirs(t / "find");
    const std::string pipe = t / "pipe";
    // A record in the Recycle Bin whose .trashinfo file is swapped.
    qvtest::write_text(t / "trashed.txt", "trashed");
    ASSERT_TRUE(trash_items({ t / "trashed.txt" }));
    std::string record;
    for (const auto& i : list_trash())
        if (i.original_path == t / "trashed.txt")
            record = i.id;
    ASSERT_FALSE(record.empty());

    struct Case {
        const char* door;
        std::string path; // the regular file the door looks at, then opens
        std::function<std::string()> call;
        std::string answer;
    };
    const Case cases[] = {
        { "copy of a file", t / "a.txt",
            [&] {
                auto r = copy_items({ t / "a.txt" }, t / "dest");
                return r ? "copied \"" + qvtest::read_text(t / "dest/a.txt") + "\"" : r.error().message;
            },
            "cannot copy a.txt: not a regular file" },
        { "audio_bytes", t / "song.mp3",
            [&] {
                return text_of<std::vector<std::uint8_t>>(qv::voice::read_audio_file(t / "song.mp3"),
                    [](const auto& b) { return std::to_string(b.size()) + " bytes"; });
            },
            t / "song.mp3" + " is not a file" },
        { "caption of a video thumbnail", t / "clip.mp4",
            [&] {
                return text_of<std::string>(make_thumbnail(t / "clip.mp4", 64), [](const auto&) { return "a card"; });
            },
            "a card" },
        { "text of a PDF thumbnail", t / "doc.pdf",
            [&] { return text_of<std::string>(make_thumbnail(t / "doc.pdf", 64), [](const auto&) { return "a card"; }); },
            "a card" },
        { "content search in a PDF", t / "find/doc.pdf",
            [&] {
                return text_of<std::vector<FileEntry>>(search_walk(t / "find", "needle", 10),
                    [](const auto& hits) { return std::to_string(hits.size()) + " hits"; });
            },
            "0 hits" },
        { "the coach's meta digest", t / "digest.md",
            [&] {
                ::setenv("KLYME_META_DIGEST", (t / "digest.md").c_str(), 1);
                auto d = qv::klyme::local_meta_digest();
                return d ? "digest \"" + *d + "\"" : std::string("no digest");
            },
            "no digest" },
        { "the launcher's update copied into place", t / "staged",
            [&] { return qvtest::outcome_text(qv::copy_executable(t / "staged", t / "dest/launcher")); }, "not a regular file" },
        { "a file read while it is uploaded", t / "upload.bin",
            [&] {
                return text_of<std::shared_ptr<qv::os::FileReader>>(qv::os::FileReader::open(t / "upload.bin"),
                    [](const auto& r) { return "a reader of " + std::to_string(r->size()) + " bytes"; });
            },
            "a reader of 0 bytes" },
        { "a file picked to copy into a folder", t / "picked",
            [&] {
                return text_of<UploadOutcome>(upload_files(t / "dest", { t / "picked" }), [](const auto& r) {
                    return std::to_string(r.saved.size()) + " saved, " + std::to_string(r.skipped.size()) + " skipped";
                });
            },
            "0 saved, 1 skipped" },
        { "an archive extracted", t / "x.zip",
            [&] { return text_of<std::string>(extract_zip(t / "x.zip", t / "dest"), [](const auto& p) { return p; }); },
            "cannot read " + t / "x.zip" + ": not a regular file" },
        { "a Recycle Bin record restored", record,
            [&] { return qvtest::outcome_text(restore_trash({ record })); }, "cannot read Recycle Bin entry: " + record },
    };
    for (const auto& c : cases) {
        if (c.path != record)
            qvtest::write_text(c.path, "the file's own content");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << c.door;
        auto run = qvtest::run_with_open_hook(
            c.call, c.path, [&] { ASSERT_EQ(::rename(pipe.c_str(), c.path.c_str()), 0); }, c.path);
        if (!run)
            GTEST_SKIP() << "processes cannot be traced here";
        EXPECT_TRUE(run->hooked) << c.door << ": it never opened " << c.path;
        EXPECT_FALSE(run->waited_on_pipe) << c.door << ": it waited on the pipe";
        EXPECT_EQ(run->answer, c.answer) << c.door;
        ::unlink(c.path.c_str());
        qvtest::sh("rm -rf '" + t / "dest" + "' && mkdir '" + t / "dest" + "'");
    }
}

// A pipe already in the place of a Recycle Bin record: the listing passes it by at once.
TEST(SwappedPipes, TrashListingPassesAPipeRecordBy)
{
    TempDir t;
    qvtest::write_text(t / "seed", "");
    ASSERT_TRUE(trash_items({ t / "seed" })); // makes sure the home trash exists
    std::string info;
    for (const auto& i : list_trash())
        if (i.original_path == t / "seed")
            info = i.id;
    ASSERT_FALSE(info.empty());
    const std::string pipe = parent_of(info).value_or("") + "/pipe.trashinfo";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto run = qvtest::run_with_open_hook(
        [] { return std::to_string(list_trash().size()) + " items"; }, "", [] {}, pipe);
    ::unlink(pipe.c_str());
    if (!run)
        GTEST_SKIP() << "processes cannot be traced here";
    EXPECT_FALSE(run->waited_on_pipe);
    EXPECT_EQ(run->answer, std::to_string(list_trash().size()) + " items");
    ASSERT_TRUE(delete_trash_items({ info }));
}

// A file of a folder being packed, swapped for a pipe between the walk's look and its open: left
// out, and named among what was left out like any other pipe.
TEST(SwappedPipes, CompressNamesAFileSwappedForAPipe)
{
    TempDir t;
    qvtest::make_dirs(t / "top");
    qvtest::write_text(t / "top/a.txt", "a");
    qvtest::write_text(t / "top/swapped.txt", "the file's own content");
    const std::string pipe = t / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto run = qvtest::run_with_open_hook(
        [&] {
            auto r = compress_items({ t / "top" }, t.path());
            if (!r)
                return r.error().message;
            std::string skipped;
            for (const auto& s : r->skipped)
                skipped += s + ";";
            return skipped;
        },
        "swapped.txt", [&] { ASSERT_EQ(::rename(pipe.c_str(), (t / "top/swapped.txt").c_str()), 0); }, pipe);
    if (!run)
        GTEST_SKIP() << "processes cannot be traced here";
    EXPECT_TRUE(run->hooked);
    EXPECT_FALSE(run->waited_on_pipe);
    EXPECT_EQ(run->answer, "top/swapped.txt;");
}
