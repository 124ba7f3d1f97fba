#include "core/fs.hpp"
#include "files/compress.hpp"
#include "files/zip_reader.hpp"
#include "files/zip_writer.hpp"
#include "fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
void set_mtime(const std::string& path, std::int64_t secs)
{
    timespec ts[2] = { { secs, 0 }, { secs, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

std::string le16(unsigned v) { return { static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF) }; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::vector<std::string> member_names(const std::string& archive)
{
    auto image = qv::read_file(archive);
    EXPECT_TRUE(image);
    auto members = read_central_directory(*image);
    EXPECT_TRUE(members) << members.error().message;
    std::vector<std::string> out;
    for (const auto& m : *members)
        out.push_back(m.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Leftover temporary files are hidden names ending in ".part".
bool has_part_file(const std::string& dir)
{
    for (const auto& n : qvtest::names_in(dir))
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0)
            return true;
    return false;
}
}

TEST(ZipWriter, DosTimesAndDates)
{
    struct Case {
        std::int64_t secs;
        unsigned time, date;
    } cases[] = {
        { 0, 0, 0x0021 }, // before 1980: year clamped, month and day kept
        { -5, 0, 0x0021 }, // before 1970 counts as 1970
        { 172058400, 10 * 2048, 0 * 512 + 6 * 32 + 15 }, // 1975-06-15 10:00:00
        { 1700000097, 22 * 2048 + 14 * 32 + 28, 43 * 512 + 11 * 32 + 14 }, // 2023-11-14 22:14:57 -> :56
        { 4746643200, 0, 127 * 512 + 6 * 32 + 1 }, // 2120-06-01: year field clamped to 127
        { 951782400, 0, 20 * 512 + 2 * 32 + 29 }, // 2000-02-29
    };
    for (const auto& c : cases) {
        auto [t, d] = dos_time_date(c.secs);
        EXPECT_EQ(t, c.time) << c.secs;
        EXPECT_EQ(d, c.date) << c.secs;
    }
}

TEST(ZipWriter, ArchiveByteForByte)
{
    TempDir t;
    qvtest::write_text(t / "hello.txt", "hello");
    set_mtime(t / "hello.txt", 1700000097);
    auto archive = t / "out.zip";
    ASSERT_TRUE(zip_entry_to(t / "hello.txt", archive));

    const std::uint32_t crc = qvtest::zlib_crc("hello");
    const unsigned time = 22 * 2048 + 14 * 32 + 28, date = 43 * 512 + 11 * 32 + 14;
    std::string local = le32(0x04034B50) + le16(20) + le16(0) + le16(0) + le16(time) + le16(date) + le32(crc) + le32(5)
        + le32(5) + le16(9) + le16(0) + "hello.txt" + "hello";
    std::string central = le32(0x02014B50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(time) + le16(date)
        + le32(crc) + le32(5) + le32(5) + le16(9) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0)
        + "hello.txt";
    std::string end = le32(0x06054B50) + le16(0) + le16(0) + le16(1) + le16(1)
        + le32(static_cast<std::uint32_t>(central.size())) + le32(static_cast<std::uint32_t>(local.size())) + le16(0);
    EXPECT_EQ(qvtest::read_text(archive), local + central + end);
    EXPECT_FALSE(has_part_file(t.path()));
}

TEST(ZipWriter, FoldersReadBackByUnzipAndOurReader)
{
    TempDir t;
    qvtest::make_dirs(t / "Photos/trip/empty");
    qvtest::write_text(t / "Photos/a.jpg", std::string(100000, 'a'));
    qvtest::write_text(t / "Photos/trip/b.jpg", "bee");
    qvtest::write_text(t / "Photos/trip/\xC3\xBC.txt", "umlaut");
    qvtest::make_dirs(t / "out");
    auto made = compress_items({ t / "Photos" }, t / "out");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->path, t / "out/Photos.zip");
    EXPECT_EQ(member_names(made->path),
        (std::vector<std::string> {
            "Photos/a.jpg", "Photos/trip/b.jpg", "Photos/trip/empty/", "Photos/trip/\xC3\xBC.txt" }));
    EXPECT_EQ(qvtest::sh("unzip -tqq '" + made->path + "' >/dev/null 2>&1"), 0);

    auto image = qv::read_file(made->path);
    auto members = read_central_directory(*image);
    for (const auto& m : *members) {
        auto data = read_member(*image, m, 1 << 20);
        ASSERT_TRUE(data) << m.name;
        EXPECT_EQ(m.method, 0);
        if (m.name == "Photos/a.jpg") {
            EXPECT_EQ(*data, std::string(100000, 'a'));
        }
    }
    // Non-ASCII names are UTF-8 with the UTF-8 flag (bit 11) left clear.
    EXPECT_EQ(image->substr(6, 2), std::string("\0\0", 2));
}

TEST(ZipWriter, ArchiveNamesAndFreeNames)
{
    TempDir t;
    qvtest::make_dirs(t / "src/my.photos");
    qvtest::write_text(t / "src/my.photos/x", "x");
    qvtest::write_text(t / "src/report.final.pdf", "pdf");
    qvtest::write_text(t / "src/.bashrc", "rc");
    qvtest::write_text(t / "src/a.txt", "a");
    qvtest::write_text(t / "src/b.txt", "b");
    qvtest::make_dirs(t / "out");
    struct Case {
        std::vector<std::string> paths;
        std::string name;
    } cases[] = {
        { { t / "src/report.final.pdf" }, "report.final.zip" },
        { { t / "src/.bashrc" }, ".zip" },
        { { t / "src/my.photos/" }, "my.zip" },
        { { t / "src/a.txt", t / "src/b.txt" }, "Archive.zip" },
        { { t / "src/a.txt", t / "src/b.txt" }, "Archive (2).zip" },
    };
    for (const auto& c : cases) {
        auto made = compress_items(c.paths, t / "out");
        ASSERT_TRUE(made) << made.error().message;
        EXPECT_EQ(made->path, t / "out/" + c.name);
    }
    EXPECT_EQ(member_names(t / "out/Archive.zip"), (std::vector<std::string> { "a.txt", "b.txt" }));
}

// Empty folders are stored as members of their own ("name/", no data), and come back out of
// the archive; a folder with anything packed below it needs none.
TEST(ZipWriter, EmptyFoldersAreStored)
{
    TempDir t;
    qvtest::make_dirs(t / "e1/inner");
    qvtest::make_dirs(t / "e2");
    qvtest::make_dirs(t / "full/empty/deeper");
    qvtest::write_text(t / "full/f.txt", "f");
    ASSERT_EQ(::mkfifo((t / "full/only-a-pipe").c_str(), 0600), 0);
    set_mtime(t / "e2", 1700000097);
    auto made = compress_items({ t / "e1", t / "e2", t / "full" }, t.path());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(member_names(made->path),
        (std::vector<std::string> { "e1/inner/", "e2/", "full/empty/deeper/", "full/f.txt" }));
    auto image = qv::read_file(made->path);
    auto members = read_central_directory(*image);
    ASSERT_TRUE(members);
    for (const auto& m : *members)
        if (m.name == "e2/") {
            EXPECT_EQ(m.uncompressed_size, 0u);
            EXPECT_EQ(*read_member(*image, m, 10), "");
        }
    EXPECT_EQ(qvtest::sh("cd '" + t.path() + "' && mkdir x && cd x && unzip -qq '" + made->path + "' && test -d e1/inner "
                  "&& test -d e2 && test -d full/empty/deeper && test -f full/f.txt"),
        0);
}

TEST(ZipWriter, LinksArePackedAsWhatTheyLeadTo)
{
    TempDir t;
    qvtest::make_dirs(t / "tree/sub");
    qvtest::write_text(t / "tree/sub/f.txt", "f");
    qvtest::write_text(t / "outside.txt", "outside");
    qvtest::make_dirs(t / "other");
    qvtest::write_text(t / "other/g.txt", "g");
    ASSERT_EQ(::symlink("..", (t / "tree/sub/loop").c_str()), 0); // back to a folder being packed
    ASSERT_EQ(::symlink((t / "outside.txt").c_str(), (t / "tree/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((t / "other").c_str(), (t / "tree/ext").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", (t / "tree/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "tree/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", (t / "tree/to-pipe").c_str()), 0);
    qvtest::make_dirs(t / "out");
    auto made = compress_items({ t / "tree" }, t / "out");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(member_names(made->path),
        (std::vector<std::string> { "tree/ext/g.txt", "tree/link.txt", "tree/sub/f.txt" }));
    auto image = qv::read_file(made->path);
    auto members = read_central_directory(*image);
    ASSERT_TRUE(members);
    for (const auto& m : *members)
        if (m.name == "tree/link.txt") {
            EXPECT_EQ(*read_member(*image, m, 100), "outside");
        }
    // Every item left out is named: the link back into the tree, the link that leads nowhere,
    // the pipe and the link to it, and a link that leads round in a circle of links.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<std::string> left_out { "tree/dangling", "tree/pipe", "tree/sub/loop", "tree/to-pipe" };
    EXPECT_EQ(sorted(made->skipped), left_out);
    EXPECT_EQ(to_json(*made), qv::OrderedJson({ { "path", made->path }, { "skipped", made->skipped } }));

    // Selected through a link, the folder the link leads to is the first on the way down.
    ASSERT_EQ(::symlink((t / "tree").c_str(), (t / "alias").c_str()), 0);
    ASSERT_EQ(::symlink("round", (t / "tree/round").c_str()), 0);
    auto via = compress_items({ t / "alias" }, t / "out");
    ASSERT_TRUE(via) << via.error().message;
    EXPECT_EQ(sorted(via->skipped),
        (std::vector<std::string> { "alias/dangling", "alias/pipe", "alias/round", "alias/sub/loop", "alias/to-pipe" }));

    // Nothing left out: the answer is the archive's path alone.
    auto plain = compress_items({ t / "other" }, t / "out");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(to_json(*plain), qv::OrderedJson(t / "out/other.zip"));
}

// Links that branch to the same folders again and again (no loop, but twice as many ways down
// at every level) end the walk once they have led into more folders than an archive can list.
TEST(ZipWriter, BranchingLinksAreBounded)
{
    TempDir t;
    constexpr int kLevels = 17; // 2^17 ways down
    for (int i = 0; i <= kLevels; ++i)
        qvtest::make_dirs(t / ("d" + std::to_string(i)));
    for (int i = 0; i < kLevels; ++i)
        for (const char* l : { "l1", "l2" })
            ASSERT_EQ(::symlink((t / ("d" + std::to_string(i + 1))).c_str(), (t / ("d" + std::to_string(i) + "/" + l)).c_str()), 0);
    qvtest::make_dirs(t / "out");
    auto made = compress_items({ t / "d0" }, t / "out");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "cannot read d0: its links lead to more than 65,535 folders");
    EXPECT_FALSE(has_part_file(t / "out"));
}

// Archive names up to the longest a file may have; the temporary file beside the archive must
// stay within that length too.
TEST(ZipWriter, ArchiveNamesOfTheLongestLength)
{
    TempDir t;
    struct Case {
        std::string base;
    } cases[] = {
        { std::string(237, 'a') }, // "....zip" of 241 bytes
        { std::string(251, 'b') }, // 255 bytes
        { std::string(1, 'c') + [] {
              std::string s;
              for (int i = 0; i < 125; ++i)
                  s += "\xC3\xA9";
              return s;
          }() }, // two-byte characters up to 255 bytes, cut between characters in the temporary name
    };
    for (const auto& c : cases) {
        qvtest::make_dirs(t / c.base);
        qvtest::write_text(t / (c.base + "/f"), "f");
        auto made = compress_items({ t / c.base }, t.path());
        ASSERT_TRUE(made) << c.base.size() << ": " << made.error().message;
        EXPECT_EQ(made->path, t / (c.base + ".zip"));
        EXPECT_EQ(member_names(made->path), std::vector<std::string> { c.base + "/f" });
    }
    EXPECT_FALSE(has_part_file(t.path()));
}

TEST(ZipWriter, ArchiveInsideThePackedFolderIsNotPackedIntoItself)
{
    TempDir t;
    qvtest::make_dirs(t / "box");
    qvtest::write_text(t / "box/one.txt", std::string(3 << 20, 'x'));
    auto made = compress_items({ t / "box" }, t / "box");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(member_names(made->path), (std::vector<std::string> { "box/one.txt" }));
}

TEST(ZipWriter, FailuresLeaveNothingBehind)
{
    TempDir t;
    qvtest::make_dirs(t / "out");
    qvtest::write_text(t / "a.txt", "a");

    auto missing = compress_items({ t / "a.txt", t / "gone.txt" }, t / "out");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "cannot read gone.txt: No such file or directory (os error 2)");
    EXPECT_TRUE(qvtest::names_in(t / "out").empty());

    struct Case {
        std::vector<std::string> paths;
        std::string dest, message;
    } cases[] = {
        { {}, t / "out", "nothing selected to compress" },
        { { t / "a.txt" }, t / "a.txt", t / "a.txt" + " is not a folder" },
        { { "/" }, t / "out", "/ has no name" },
    };
    for (const auto& c : cases) {
        auto r = compress_items(c.paths, c.dest);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }

    auto no_folder = zip_entry_to(t / "a.txt", t / "missing/x.zip");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(
        no_folder.error().message, "cannot write " + t / "missing/x.zip" + ": No such file or directory (os error 2)");
    EXPECT_EQ(zip_entry_to("/", t / "x.zip").error().message, "/ has no name");
    EXPECT_EQ(zip_entry_to(t / "nothing", t / "x.zip").error().message,
        "cannot read nothing: No such file or directory (os error 2)");
    EXPECT_FALSE(qvtest::exists(t / "x.zip"));
    EXPECT_FALSE(has_part_file(t.path()));
}

TEST(ZipWriter, ZipEntryToReplacesTheTarget)
{
    TempDir t;
    qvtest::make_dirs(t / "dir");
    qvtest::write_text(t / "dir/f", "data");
    qvtest::write_text(t / "dest.zip", "old content");
    ASSERT_TRUE(zip_entry_to(t / "dir", t / "dest.zip"));
    EXPECT_EQ(member_names(t / "dest.zip"), (std::vector<std::string> { "dir/f" }));
}

TEST(ZipWriter, RefusesWhatTheFormatCannotHold)
{
    TempDir t;
    // A sparse file just under 4 GiB: the refusal comes before anything is read or written.
    qvtest::make_dirs(t / "big");
    {
        int fd = ::open((t / "big/huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0xFFFFFFF0ll), 0);
        ::close(fd);
    }
    auto big = compress_items({ t / "big" }, t.path());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message,
        "cannot write big.zip: the archive would be larger than 4 GiB, the most a ZIP archive can hold");
    EXPECT_FALSE(qvtest::exists(t / "big.zip"));
    EXPECT_FALSE(has_part_file(t.path()));

    qvtest::make_dirs(t / "many");
    for (int i = 0; i < 65536; ++i) {
        int fd = ::open((t / ("many/" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto many = compress_items({ t / "many" }, t.path());
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "cannot write many.zip: a ZIP archive cannot hold more than 65,535 files");
    EXPECT_FALSE(has_part_file(t.path()));
}
