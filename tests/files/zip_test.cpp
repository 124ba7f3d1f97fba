#include "files/crc32.hpp"
#include "files/extract.hpp"
#include "files/inflate.hpp"
#include "files/path_ops.hpp"
#include "files/zip_reader.hpp"
#include "fixtures.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
std::string inflate_str(const std::string& in, std::size_t max_out = 1u << 30)
{
    auto r = inflate(reinterpret_cast<const unsigned char*>(in.data()), in.size(), max_out);
    return r ? *r : "ERR:" + r.error().message;
}

// Writes bit fields the way DEFLATE reads them.
struct Bits {
    std::string out;
    int n = 0;
    void put(unsigned v, int count) // least significant bit first
    {
        for (int i = 0; i < count; ++i)
            bit((v >> i) & 1);
    }
    void code(unsigned c, int len) // Huffman codes: most significant bit first
    {
        for (int i = len - 1; i >= 0; --i)
            bit((c >> i) & 1);
    }
    void bit(unsigned b)
    {
        if (n % 8 == 0)
            out += '\0';
        if (b)
            out.back() = static_cast<char>(out.back() | (1 << (n % 8)));
        ++n;
    }
};

std::string sample(std::size_t n, unsigned seed, bool text)
{
    std::mt19937 rng(seed);
    std::string s;
    const char* words[] = { "alpha ", "beta ", "gamma\n", "delta, ", "epsilon. " };
    while (s.size() < n) {
        if (text)
            s += words[rng() % 5];
        else
            s += static_cast<char>(rng() & 0xFF);
    }
    s.resize(n);
    return s;
}

// Runs of short repeating patterns: matches whose distance is shorter than their length, the
// case where a match copies bytes it has just written.
std::string periodic(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        std::string unit;
        for (std::size_t p = 1 + rng() % 12; p > 0; --p)
            unit += static_cast<char>('a' + rng() % 26);
        for (std::size_t len = 3 + rng() % 400; len > 0; --len)
            s += unit[len % unit.size()];
    }
    s.resize(n);
    return s;
}
}

TEST(Inflate, DecodesWhatZlibWrites)
{
    const std::string inputs[]
        = { "", "a", std::string(100000, 'x'), sample(300000, 1, true), sample(70000, 2, false), periodic(200000, 3) };
    for (const auto& in : inputs) {
        for (int level : { 0, 1, 6, 9 }) {
            for (int strategy : { Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE }) {
                auto d = qvtest::zlib_deflate(in, level, strategy);
                EXPECT_EQ(inflate_str(d), in) << in.size() << " " << level << " " << strategy;
            }
        }
    }
    EXPECT_EQ(
        crc32(reinterpret_cast<const unsigned char*>(inputs[3].data()), inputs[3].size()), qvtest::zlib_crc(inputs[3]));
}

TEST(Inflate, ReportsEachKindOfDamage)
{
    auto fixed = [](auto fill) {
        Bits b;
        b.put(1, 1);
        b.put(1, 2);
        fill(b);
        return b.out;
    };
    auto lit = [](Bits& b, unsigned c) { b.code(0x30 + c, 8); }; // literals 0..143
    struct Case {
        std::string data, expected;
    };
    Bits rep;
    rep.put(1, 1);
    rep.put(2, 2);
    rep.put(0, 5);
    rep.put(0, 5);
    rep.put(15, 4);
    for (int i = 0; i < 19; ++i) // order 16,17,18,0,...: give 16 and 0 one-bit codes
        rep.put(i == 0 || i == 3 ? 1 : 0, 3);
    rep.code(1, 1); // symbol 16 first
    Bits bad;
    bad.put(1, 1);
    bad.put(2, 2);
    bad.put(0, 5);
    bad.put(0, 5);
    bad.put(0, 4);
    bad.put(0, 3);
    bad.put(0, 3);
    bad.put(0, 3);
    bad.put(1, 3); // only symbol 0 has a code ("0")
    for (int i = 0; i < 20; ++i)
        bad.bit(1);
    auto full = qvtest::zlib_deflate(sample(5000, 3, true));
    const Case cases[] = {
        { "", "ERR:truncated deflate stream" },
        { full.substr(0, full.size() / 2), "ERR:truncated deflate stream" },
        { "\x07", "ERR:invalid deflate block type" },
        { "\x01", "ERR:truncated stored block" },
        { std::string("\x01\x05\x00\xfa\xff"
                      "a",
              6),
            "ERR:truncated stored block data" },
        { std::string("\x01\x01\x00\x00\x00z", 6), "z" }, // NLEN is not checked
        { std::string("\x01\x00\x00\xff\xff"
                      "trailing",
              13),
            "" },
        { fixed([](Bits& b) {
             b.code(1, 7);
             b.put(0, 5);
         }),
            "ERR:invalid deflate back-reference" },
        { fixed([](Bits& b) { b.code(0xC6, 8); }), "ERR:invalid deflate length symbol" },
        // Fixed codes give only distance symbols 0 to 29 a code.
        { fixed([&](Bits& b) {
             lit(b, 'a');
             b.code(1, 7);
             b.code(30, 5);
             b.put(0, 16);
         }),
            "ERR:invalid deflate huffman code" },
        { fixed([&](Bits& b) {
             lit(b, 'a');
             b.code(2, 7);
             b.code(0, 5);
             b.code(0, 7);
         }),
            "aaaaa" },
        { rep.out, "ERR:repeat code with no previous length" },
        { bad.out, "ERR:invalid deflate huffman code" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(inflate_str(c.data), c.expected);
    EXPECT_EQ(
        inflate_str(qvtest::zlib_deflate(std::string(5000, 'q')), 4999), "ERR:inflated data exceed the stored size");
}

TEST(ZipReader, SafePaths)
{
    struct Case {
        const char *name, *safe;
    };
    const Case cases[] = {
        { "a/./b//c.txt", "a/b/c.txt" },
        { "../../x.txt", "x.txt" },
        { "C:\\Windows\\x.dll", "Windows/x.dll" },
        { "/abs/y", "abs/y" },
        { "..", "" },
        { "dir/../../evil.txt", "dir/evil.txt" },
        { "dir/", "dir" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_zip_path(c.name), c.safe) << c.name;
    EXPECT_EQ(safe_zip_path(std::string("a/b\0c/d", 7)), "a/d");
}

TEST(ZipReader, FindsTheEndRecordWithinItsReach)
{
    for (std::size_t trailing : { 0u, 65535u, 65536u }) {
        auto z = qvtest::make_zip({ { "f", "x", 0 } }, std::string(trailing, 'c'));
        auto m = read_central_directory(z);
        ASSERT_TRUE(m) << trailing << m.error().message;
        EXPECT_EQ(m->size(), 1u);
    }
    auto far = qvtest::make_zip({ { "f", "x", 0 } }, std::string(65537, 'c'));
    EXPECT_EQ(read_central_directory(far).error().message, "not a valid zip file (no end-of-central-directory record)");
    EXPECT_EQ(read_central_directory("short").error().message, "not a valid zip file");
    auto z = qvtest::make_zip({ { "f", "x", 0 } });
    std::string bad_cd = z;
    bad_cd[z.find("PK\x01\x02")] = 'X';
    EXPECT_EQ(read_central_directory(bad_cd).error().message, "corrupt zip central directory");
    std::string bad_off = z;
    bad_off[bad_off.size() - 6] = '\x7f'; // central directory offset far past the end
    EXPECT_EQ(read_central_directory(bad_off).error().message, "truncated zip");
}

TEST(Extract, ArchivesMadeByZip)
{
    TempDir t;
    qvtest::make_dirs(t / "src/photos/deep");
    qvtest::write_text(t / "src/photos/a.txt", sample(200000, 4, true));
    qvtest::write_text(t / "src/photos/deep/b.bin", sample(50000, 5, false));
    qvtest::write_text(t / "src/photos/empty", "");
    ASSERT_EQ(qvtest::sh("cd '" + t / "src" + "' && zip -qr ../photos.zip photos && zip -q0r ../stored.zip photos"), 0);
    qvtest::make_dirs(t / "out/photos");
    auto r = extract_zip(t / "photos.zip", t / "out");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, t / "out/photos (2)");
    EXPECT_EQ(qvtest::sh("diff -r '" + t / "src/photos" + "' '" + t / "out/photos (2)/photos" + "'"), 0);
    auto s = extract_zip(t / "stored.zip", t / "out");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(*s, t / "out/stored");
    EXPECT_EQ(qvtest::sh("diff -r '" + t / "src/photos" + "' '" + t / "out/stored/photos" + "'"), 0);
}

TEST(Extract, NamesOfTheNewFolder)
{
    TempDir t;
    qvtest::write_text(t / "notes-1.2.zip", qvtest::make_zip({}));
    EXPECT_EQ(*extract_zip(t / "notes-1.2.zip", t.path()), t / "notes-1.2");
    EXPECT_EQ(*extract_zip(t / "notes-1.2.zip", t.path()), t / "notes-1 (2).2");
    EXPECT_EQ(qvtest::names_in(t / "notes-1.2"), std::vector<std::string> {});
    EXPECT_EQ(extract_zip(t / "notes-1.2.zip", t / "nope").error().message, t / "nope" + " is not a folder");
    EXPECT_EQ(extract_zip(t / "missing.zip", t.path()).error().message,
        "cannot read " + t / "missing.zip" + ": No such file or directory (os error 2)");
}

TEST(Extract, HostileNamesStayInsideTheNewFolder)
{
    TempDir t;
    qvtest::make_dirs(t / "dest");
    qvtest::write_text(t / "evil.zip",
        qvtest::make_zip({ { "../../evil.txt", "1" }, { "/abs/y", "2", 0 }, { "C:\\Windows\\x.dll", "3" },
            { "dir/", "" }, { "dir/../../evil2.txt", "4" }, { "..", "5" }, { "bad\xff\xfename", "6", 0 } }));
    auto r = extract_zip(t / "evil.zip", t / "dest");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(qvtest::names_in(t.path()), (std::vector<std::string> { "dest", "evil.zip" }));
    EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> { "evil" });
    EXPECT_EQ(qvtest::names_in(t / "dest/evil"),
        (std::vector<std::string> { "Windows", "abs", "bad\xEF\xBF\xBD\xEF\xBF\xBDname", "dir", "evil.txt" }));
    EXPECT_EQ(qvtest::read_text(t / "dest/evil/dir/evil2.txt"), "4");
    EXPECT_EQ(qvtest::read_text(t / "dest/evil/Windows/x.dll"), "3");
}

TEST(Extract, FailuresStopAtTheMember)
{
    TempDir t;
    struct Case {
        std::vector<qvtest::ZipFixtureMember> members;
        std::string error;
    };
    const Case cases[] = {
        { { { "ok.txt", "fine" }, { "bad.txt", "damaged", 8, true }, { "after.txt", "x" } },
            "corrupt data for bad.txt: CRC-32 mismatch" },
        { { { "ok.txt", "fine", 0 }, { "m12.bin", "zz", 12 } }, "m12.bin: unsupported zip compression method 12" },
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "case" + std::to_string(n++) + ".zip";
        qvtest::write_text(t / name, qvtest::make_zip(c.members));
        auto r = extract_zip(t / name, t.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        // What was written before the failure is removed again.
        EXPECT_FALSE(qvtest::exists(t / name.substr(0, name.size() - 4))) << name;
    }
    auto z = qvtest::make_zip({ { "a.txt", sample(4000, 6, true) } });
    std::string cut = z;
    auto local = cut.find("PK\x03\x04");
    cut[local] = 'Q';
    qvtest::write_text(t / "local.zip", cut);
    EXPECT_EQ(extract_zip(t / "local.zip", t.path()).error().message, "corrupt local header for a.txt");
    std::string trunc = z;
    trunc[18] = '\xff'; // the local header's compressed size is not used; grow the central one instead
    auto cd = trunc.find("PK\x01\x02");
    trunc[cd + 22] = '\x7f';
    qvtest::write_text(t / "trunc.zip", trunc);
    EXPECT_EQ(extract_zip(t / "trunc.zip", t.path()).error().message, "truncated data for a.txt");
    std::string broken = z;
    broken[30 + 5 + 3] ^= 0x55; // inside the deflate data
    broken[30 + 5 + 4] ^= 0x55;
    qvtest::write_text(t / "broken.zip", broken);
    auto b = extract_zip(t / "broken.zip", t.path());
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().message.rfind("cannot inflate a.txt: ", 0) == 0
        || b.error().message == "corrupt data for a.txt: CRC-32 mismatch")
        << b.error().message;
}

namespace {
std::uint64_t status_kib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = s.find(field);
    return at == std::string::npos ? 0 : std::stoull(s.substr(at + std::string(field).size()));
}
}

// One entry "a/a/a/.../" of 32,767 parts once made the folder creation recurse per part with a
// copy of the path at each level; such a name is now refused before anything is created.
TEST(Extract, DeepFolderNamesAreRefusedBeforeTouchingTheDisk)
{
    TempDir t;
    std::string deep;
    for (int i = 0; i < 32767; ++i)
        deep += "a/";
    qvtest::make_dirs(t / "dest");
    qvtest::write_text(t / "deep.zip", qvtest::make_zip({ { deep, "", 0 } }));
    auto r = extract_zip(t / "deep.zip", t / "dest");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("is longer than the system allows"), std::string::npos) << r.error().message;
    EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> {});
    auto c = create_folders(t / "dest" + "/" + deep);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "File name too long (os error 36)");
    EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> {});
    ASSERT_TRUE(create_folders(t / "dest/x//y/z/"));
    EXPECT_TRUE(qvtest::exists(t / "dest/x/y/z"));
}

// 100 central entries sharing one 10 MiB record would write 1 GiB from a small archive.
TEST(Extract, OverlappingLocalRecordsAreRefused)
{
    TempDir t;
    std::uint32_t crc = 0;
    std::string data = qvtest::deflate_zeros(10 << 20, crc);
    qvtest::make_dirs(t / "dest");
    qvtest::write_text(t / "shared.zip", qvtest::zip_with_shared_record(data, crc, 10 << 20, 100));
    auto r = extract_zip(t / "shared.zip", t / "dest");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "corrupt zip: the data of m1001.bin overlaps that of m1000.bin");
    EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> {});
}

// A 1 GiB member is inflated straight to disk: peak memory stays a small fraction of it. The
// same archive is refused, with nothing written, under tighter limits.
TEST(Extract, LargeMembersStreamToDiskAndLimitsRefuseBombs)
{
    TempDir t;
    constexpr std::uint64_t kSize = std::uint64_t(1) << 30;
    std::uint32_t crc = 0;
    std::string data = qvtest::deflate_zeros(kSize, crc);
    qvtest::make_dirs(t / "dest");
    qvtest::write_text(t / "zeros.zip", qvtest::zip_with_shared_record(data, crc, kSize, 1));
    data = {};

    auto tight = extract_zip(t / "zeros.zip", t / "dest", ExtractLimits { .max_total = 512 << 20 });
    ASSERT_FALSE(tight);
    EXPECT_EQ(tight.error().message,
        "cannot extract zeros.zip: its contents would take 1 GiB, more than the 512 MiB allowed");
    auto ratio = extract_zip(t / "zeros.zip", t / "dest", ExtractLimits { .max_ratio = 100 });
    ASSERT_FALSE(ratio);
    EXPECT_EQ(ratio.error().message,
        "cannot extract zeros.zip: its contents would take more than 100 times its own size, which only a crafted "
        "archive does");
    EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> {});

    { // restarts the peak from the current size
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    std::uint64_t before = status_kib("VmRSS:");
    auto r = extract_zip(t / "zeros.zip", t / "dest");
    std::uint64_t peak = status_kib("VmHWM:");
    ASSERT_TRUE(r) << r.error().message;
    struct stat st { };
    ASSERT_EQ(::stat((*r + "/m.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
    EXPECT_LT(peak - std::min(peak, before), 64u << 10) << "peak " << peak << " KiB, before " << before << " KiB";
    ::unlink((*r + "/m.bin").c_str());
}

// A member written through inflate_to matches what inflate answers, in bounded pieces.
TEST(Inflate, StreamsToASinkInPieces)
{
    std::string in = sample(5 << 20, 7, true);
    auto d = qvtest::zlib_deflate(in, 6);
    std::string got;
    std::size_t largest = 0;
    auto n = inflate_to(reinterpret_cast<const unsigned char*>(d.data()), d.size(), in.size(),
        [&](std::string_view p) -> qv::Result<void> {
            got += p;
            largest = std::max(largest, p.size());
            return {};
        });
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, in.size());
    EXPECT_TRUE(got == in);
    EXPECT_LE(largest, std::size_t(1) << 20);
    auto small = inflate_to(reinterpret_cast<const unsigned char*>(d.data()), d.size(), in.size() - 1,
        [](std::string_view) -> qv::Result<void> { return {}; });
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message, "inflated data exceed the stored size");
    auto refused = inflate_to(reinterpret_cast<const unsigned char*>(d.data()), d.size(), in.size(),
        [](std::string_view) -> qv::Result<void> { return qv::fail("disk full"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "disk full");
}
