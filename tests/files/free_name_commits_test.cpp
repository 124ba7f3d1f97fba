// Every commit to a name chosen as free never replaces what somebody put there meanwhile: the
// work takes the next free name instead. And a failed extraction takes back only what it made.
// Each door is stopped at its open of the source (after its name was chosen) while another
// program saves a file under that name.
#include "child_fixtures.hpp"
#include "files/compress.hpp"
#include "files/extract.hpp"
#include "files/rename.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "files/zip_reader.hpp"
#include "fixtures.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

TEST(FreeNameCommits, ANameTakenMeanwhileIsNeverReplaced)
{
    TempDir t;
    struct Case {
        const char* door;
        std::string opened; // the source the door opens once its name is chosen
        std::string taken; // the name another program saves meanwhile
        std::function<std::string()> call; // answers where the door's own item went
        std::string ours;
    };
    const Case cases[] = {
        { "compress", t / "src/A/f.txt", t / "dst/A.zip",
            [&] {
                auto r = compress_items({ t / "src/A" }, t / "dst");
                return r ? r->path : r.error().message;
            },
            t / "dst/A (2).zip" },
        { "copy, keeping both", t / "src/f.txt", t / "dst/f.txt",
            [&] {
                auto r = copy_items({ t / "src/f.txt" }, t / "dst");
                return r ? qvtest::read_text(t / "dst/f (2).txt") : r.error().message;
            },
            "ours" },
        { "duplicate", t / "src/f.txt", t / "src/f - Copy.txt",
            [&] {
                auto r = duplicate_items({ t / "src/f.txt" });
                return r ? qvtest::read_text(t / "src/f - Copy (2).txt") : r.error().message;
            },
            "ours" },
    };
    for (const auto& c : cases) {
        qvtest::sh("rm -rf '" + t / "src" + "' '" + t / "dst" + "'");
        qvtest::make_dirs(t / "src/A");
        qvtest::make_dirs(t / "dst");
        qvtest::write_text(t / "src/A/f.txt", "ours");
        qvtest::write_text(t / "src/f.txt", "ours");
        auto run = qvtest::run_with_open_hook(c.call, c.opened, [&] { qvtest::write_text(c.taken, "theirs"); });
        if (!run)
            GTEST_SKIP() << "processes cannot be traced here";
        EXPECT_TRUE(run->hooked) << c.door << ": it never opened " << c.opened;
        EXPECT_EQ(run->answer, c.ours) << c.door;
        EXPECT_EQ(qvtest::read_text(c.taken), "theirs") << c.door;
    }
}

TEST(FreeNameCommits, TwoCompressesOfOneFolderAtOnceWriteTwoArchives)
{
    TempDir t;
    qvtest::make_dirs(t / "A");
    for (int i = 0; i < 50; ++i)
        qvtest::write_text(t / ("A/f" + std::to_string(i)), std::string(20000, 'a' + i % 26));
    std::string one, two;
    std::jthread a([&] { one = compress_items({ t / "A" }, t.path()).value_or(CompressOutcome {}).path; });
    std::jthread b([&] { two = compress_items({ t / "A" }, t.path()).value_or(CompressOutcome {}).path; });
    a.join();
    b.join();
    EXPECT_EQ((std::set<std::string> { one, two }), (std::set<std::string> { t / "A.zip", t / "A (2).zip" }));
    for (const auto& z : { one, two }) {
        auto image = qvtest::read_text(z);
        auto members = read_central_directory(image);
        ASSERT_TRUE(members) << z;
        EXPECT_EQ(members->size(), 50u) << z;
    }
}

TEST(FreeNameCommits, NewFolderTakesTheNextNameWhenTheFirstIsTaken)
{
    TempDir t;
    qvtest::make_dirs(t / "New folder");
    qvtest::write_text(t / "New folder (2)", "a file");
    auto made = make_folder(t.path(), "New folder");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->path, t / "New folder (3)");
}

// A failed extraction takes back its own files and folders, but what the person saved into the
// new folder while it ran stays, and is named.
TEST(FreeNameCommits, AFailedExtractionTakesBackOnlyWhatItMade)
{
    TempDir t;
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(
        t / "arc.zip", qvtest::make_zip({ { "d/a.txt", "a" }, { "d/b.txt", "b" }, { "c.txt", "c", 8, true } }));
    auto run = qvtest::run_with_open_hook([&] { return qvtest::outcome_text(extract_zip(t / "arc.zip", t / "dst")); },
        "b.txt", [&] {
            // It is written into a hidden folder beside its place, given its name once whole.
            for (const auto& n : qvtest::names_in(t / "dst"))
                if (n.starts_with(".quorvane-"))
                    qvtest::write_text(t / ("dst/" + n + "/d/mine.txt"), "the person's");
        });
    if (!run)
        GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_TRUE(run->hooked);
    EXPECT_EQ(run->answer,
        "corrupt data for c.txt: CRC-32 mismatch; " + t / "dst/arc"
            + " stays, as it holds what the extraction did not make or was changed since: \"d/mine.txt\"");
    EXPECT_EQ(qvtest::names_in(t / "dst/arc"), std::vector<std::string> { "d" });
    EXPECT_EQ(qvtest::names_in(t / "dst/arc/d"), std::vector<std::string> { "mine.txt" });

    // Without anybody's file in it, nothing stays.
    auto plain = extract_zip(t / "arc.zip", t / "dst");
    EXPECT_EQ(qvtest::outcome_text(plain), "corrupt data for c.txt: CRC-32 mismatch");
    EXPECT_EQ(qvtest::names_in(t / "dst"), std::vector<std::string> { "arc" });
}
