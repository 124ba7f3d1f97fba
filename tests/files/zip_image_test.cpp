// An archive read in parts answers what the whole file in memory answers, and extraction
// through it writes every member where it belongs.
#include "crafted_files.hpp"
#include "files/doc_text.hpp"
#include "files/extract.hpp"
#include "files/thumbnail.hpp"
#include "files/zip_image.hpp"
#include "files/zip_reader.hpp"
#include "fixtures.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

std::string noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// A one-member archive whose local header carries an extra field of `extra` bytes.
std::string with_local_extra(std::size_t extra)
{
    std::string z = qvtest::make_zip({ { "x.txt", "extra field before me", 0 } });
    z.insert(30 + 5, std::string(extra, 'e'));
    z[28] = static_cast<char>(extra & 0xFF);
    z[29] = static_cast<char>(extra >> 8);
    std::size_t end = z.size() - 22; // no comment: the end record is the last 22 bytes
    std::uint32_t directory = 0;
    for (int i = 3; i >= 0; --i)
        directory = (directory << 8) | static_cast<unsigned char>(z[end + 16 + i]);
    directory += static_cast<std::uint32_t>(extra);
    for (int i = 0; i < 4; ++i)
        z[end + 16 + i] = static_cast<char>((directory >> (8 * i)) & 0xFF);
    return z;
}

} // namespace

TEST(ZipImage, AnswersWhatTheWholeFileAnswers)
{
    std::vector<qvtest::ZipFixtureMember> small, mixed;
    for (int i = 0; i < 40; ++i)
        small.push_back({ "s/" + std::to_string(i), std::string(i * 37, 'a' + i % 26) });
    // Stored noise of 100 KB: headers too far apart to be read together.
    for (int i = 0; i < 5; ++i) {
        mixed.push_back({ "big" + std::to_string(i), noise(100000, i), 0 });
        mixed.push_back({ "small" + std::to_string(i), "tiny " + std::to_string(i) });
    }
    struct Case {
        const char* name;
        std::string archive;
    };
    const Case cases[] = {
        { "small members", qvtest::make_zip(small) },
        { "large stored members between small ones", qvtest::make_zip(mixed) },
        { "a long comment", qvtest::make_zip(mixed, std::string(65535, 'c')) },
        { "a local extra field longer than expected", with_local_extra(3000) },
        { "no members", qvtest::make_zip({}) },
        { "too short for an end record", "PK" },
        { "empty", "" },
    };
    TempDir t;
    for (const auto& c : cases) {
        qvtest::write_text(t / "a.zip", c.archive);
        auto zip = ZipImage::open(t / "a.zip");
        ASSERT_TRUE(zip) << c.name << ": " << zip.error().message;
        ASSERT_EQ(zip->view().size(), c.archive.size()) << c.name;
        auto want = read_central_directory(c.archive);
        auto got = read_central_directory(zip->view());
        ASSERT_EQ(got.has_value(), want.has_value()) << c.name;
        if (!want) {
            EXPECT_EQ(got.error().message, want.error().message) << c.name;
            continue;
        }
        ASSERT_TRUE(zip->read_local_headers(std::move(*got))) << c.name;
        ZipWindow window;
        for (std::size_t i = 0; i < zip->members().size(); ++i) {
            const ZipMember& m = zip->members()[i];
            auto whole = member_data(c.archive, m);
            auto part = zip->member_data(i);
            ASSERT_TRUE(whole && part) << c.name << " " << m.name;
            auto bytes = zip->read(*part, window);
            ASSERT_TRUE(bytes) << c.name << " " << m.name << ": " << bytes.error().message;
            EXPECT_TRUE(*bytes == *whole) << c.name << " " << m.name;
            auto read = zip->read_member(i, 1 << 20);
            ASSERT_TRUE(read) << c.name << " " << m.name << ": " << read.error().message;
            EXPECT_EQ(*read, *read_member(c.archive, m, 1 << 20)) << c.name << " " << m.name;
        }
    }
}

// A file cut short after it was opened is an error, never zeros taken for data; a pipe is
// refused without waiting for a writer.
TEST(ZipImage, ShortFilesAndPipesAreRefused)
{
    TempDir t;
    std::string z = qvtest::make_zip({ { "big", noise(300000, 9), 0 }, { "after", "x" } });
    qvtest::write_text(t / "a.zip", z);
    auto zip = ZipImage::open(t / "a.zip");
    ASSERT_TRUE(zip);
    auto members = read_central_directory(zip->view());
    ASSERT_TRUE(members && zip->read_local_headers(std::move(*members)));
    auto part = zip->member_data(0);
    ASSERT_TRUE(part);
    ASSERT_EQ(::truncate((t / "a.zip").c_str(), 1000), 0);
    ZipWindow window;
    auto bytes = zip->read(*part, window);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, "truncated zip");
    auto read = zip->read_member(0, 1 << 20);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "cannot read big: truncated zip");

    ASSERT_EQ(::mkfifo((t / "pipe.zip").c_str(), 0600), 0);
    auto pipe = ZipImage::open(t / "pipe.zip");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().message, "not a regular file");
}

// Whatever the members' sizes, what extraction and the Office readers hold at once stays the
// same: thousands of small members, one large member stored or deflated, an Office document
// with a large part it does not read.
TEST(ZipImage, WhatIsHeldDoesNotGrowWithTheMembers)
{
    TempDir t;
    qvtest::make_dirs(t / "out");
    std::vector<qvtest::ZipFixtureMember> small;
    for (int i = 0; i < 4000; ++i)
        small.push_back({ "d" + std::to_string(i % 10) + "/" + std::to_string(i), noise(10000, i), 0 });
    qvtest::write_text(t / "small.zip", qvtest::make_zip(small));
    small.clear();
    qvtest::write_text(t / "stored.zip", qvtest::make_zip({ { "big", noise(48 << 20, 1), 0 }, { "after", "x" } }));
    // Noise does not shrink: the deflated member is as large as the stored one.
    qvtest::write_text(t / "deflated.zip", qvtest::make_zip({ { "big", noise(48 << 20, 2), 8 }, { "after", "x" } }));
    qvtest::write_text(t / "report.docx",
        qvtest::make_zip(
            { { "word/media/big.bin", noise(48 << 20, 3), 0 }, { "word/document.xml", "<w:t>hello</w:t>", 8 } }));
    qvtest::write_sparse_zip(t / "sparse.zip", 256u << 20);
    qvtest::write_sparse_zip(t / "sparse.docx", kMaxDocumentFileBytes);
    struct Case {
        const char* name;
        std::function<bool()> run;
    } cases[] = {
        { "4000 small members", [&] { return extract_zip(t / "small.zip", t / "out").has_value(); } },
        { "a large stored member", [&] { return extract_zip(t / "stored.zip", t / "out").has_value(); } },
        { "a large deflated member", [&] { return extract_zip(t / "deflated.zip", t / "out").has_value(); } },
        { "the words of a document beside a large part", [&] { return office_text(t / "report.docx") == "hello  "; } },
        { "the thumbnail of that document", [&] { return make_thumbnail(t / "report.docx", 64).has_value(); } },
        { "an archive naming its directory at the start of a sparse file",
            [&] {
                auto r = extract_zip(t / "sparse.zip", t / "out");
                return !r && r.error().message.find("corrupt zip central directory") != std::string::npos;
            } },
        { "the words of a document naming its directory so",
            [&] { return office_text(t / "sparse.docx") == std::nullopt; } },
        { "the thumbnail of that document", [&] { return make_thumbnail(t / "sparse.docx", 64).has_value(); } },
    };
    if (!qvtest::MemoryPeak())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    for (const auto& c : cases) {
        qvtest::MemoryPeak peak;
        EXPECT_TRUE(c.run()) << c.name;
        EXPECT_LT(peak.grown_kb(), 16u * 1024) << c.name << " (kB)";
    }
    EXPECT_EQ(qvtest::read_text(t / "out/small/d7/3997"), noise(10000, 3997));
    EXPECT_EQ(qvtest::read_text(t / "out/deflated/after"), "x");
    struct stat st;
    ASSERT_EQ(::stat((t / "out/stored/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 48 << 20);
}

// A name no folder could hold is refused as its length is read, and the names of all members
// together are bounded: what is held stays small however many long names the directory claims,
// and the refusal names the member. Names at the limits are extracted.
TEST(ZipImage, UnusableNamesAreRefusedAsTheyAreRead)
{
    TempDir t;
    qvtest::make_dirs(t / "out");
    // 4,000 names of 65,535 bytes: 262 MB of sparse file.
    qvtest::write_many_names_zip(t / "long.zip", 4000, 65535, true);
    // 6,000 usable names of 4,000 bytes: 24 MB of names in all.
    qvtest::write_many_names_zip(t / "many.zip", 6000, 4000, false);
    qvtest::write_text(t / "part.zip", qvtest::make_zip({ { "ok/" + std::string(256, 'p') + "/x", "x" } }));
    std::string edge = std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c');
    qvtest::write_text(t / "edge.zip", qvtest::make_zip({ { edge, "at the limits" } }));
    qvtest::write_many_names_zip(t / "long.docx", 4000, 65535, true);
    const std::string part_refusal = "cannot extract part.zip: corrupt zip: the name of member 1 (\"ok/"
        + std::string(61, 'p') + "...\") has a part longer than the system allows (255 bytes)";
    struct Case {
        const char* name;
        std::function<qv::Result<std::string>()> run;
        const char* refusal; // empty: it succeeds
        std::uint64_t held_kb;
    } cases[] = {
        { "names longer than a path", [&] { return extract_zip(t / "long.zip", t / "out"); },
            "cannot extract long.zip: corrupt zip: the name of member 1 is longer than the system allows (65535 "
            "bytes, at most 4095)",
            16 * 1024 },
        { "the words of a document of such names",
            [&]() -> qv::Result<std::string> {
                if (auto text = office_text(t / "long.docx"))
                    return *text;
                return qv::fail("no text");
            },
            "no text", 16 * 1024 },
        { "more names than the bound",
            [&] { return extract_zip(t / "many.zip", t / "out"); },
            "cannot extract many.zip: corrupt zip: its member names take more than 8 MiB, more than an archive of "
            "usable names holds",
            40 * 1024 },
        { "a part longer than a folder entry", [&] { return extract_zip(t / "part.zip", t / "out"); },
            part_refusal.c_str(),
            16 * 1024 },
        { "parts at the limit", [&] { return extract_zip(t / "edge.zip", t / "out"); }, "", 16 * 1024 },
    };
    bool measured = static_cast<bool>(qvtest::MemoryPeak());
    for (const auto& c : cases) {
        qvtest::MemoryPeak peak;
        auto r = c.run();
        if (*c.refusal) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.refusal) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        }
        if (measured) {
            EXPECT_LT(peak.grown_kb(), c.held_kb) << c.name << " (kB)";
        }
    }
    EXPECT_EQ(qvtest::read_text(t / "out/edge/" + edge), "at the limits");
    EXPECT_EQ(qvtest::names_in(t / "out"), (std::vector<std::string> { "edge" }));
}

// Members of several folders, in an order that goes back and forth between them.
TEST(Extract, MembersGoingBackAndForthBetweenFolders)
{
    TempDir t;
    qvtest::make_dirs(t / "out");
    std::vector<qvtest::ZipFixtureMember> members = {
        { "a/1", "a1" },
        { "a/b/2", "ab2" },
        { "a/3", "a3" },
        { "c/", "" },
        { "a/b/4", "ab4" },
        { "c/5", "c5" },
        { "6", "top" },
        { "a/b/", "" },
        { "a/7", "a7" },
    };
    qvtest::write_text(t / "m.zip", qvtest::make_zip(members));
    auto r = extract_zip(t / "m.zip", t / "out");
    ASSERT_TRUE(r) << r.error().message;
    for (const auto& m : members) {
        if (m.name.back() != '/') {
            EXPECT_EQ(qvtest::read_text(*r + "/" + m.name), m.content) << m.name;
        }
    }
    EXPECT_EQ(qvtest::names_in(*r), (std::vector<std::string> { "6", "a", "c" }));
    EXPECT_EQ(qvtest::names_in(*r + "/a"), (std::vector<std::string> { "1", "3", "7", "b" }));
}
