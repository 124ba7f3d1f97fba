#include "files/listing.hpp"
#include "files/natural_sort.hpp"
#include "files/path_text.hpp"
#include "files/text_case.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
std::vector<std::string> sorted_names(std::vector<std::string> names)
{
    std::vector<FileEntry> e;
    for (auto& n : names)
        e.push_back(FileEntry { n, "/x/" + n });
    sort_entries(e, SortKey::Name, false);
    std::vector<std::string> out;
    for (auto& x : e)
        out.push_back(x.name);
    return out;
}

std::vector<std::string> names(const std::vector<FileEntry>& v)
{
    std::vector<std::string> out;
    for (auto& e : v)
        out.push_back(e.name);
    return out;
}
}

TEST(NaturalSort, OrdersNamesAsPeopleExpect)
{
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        { { "file2", "file10", "file1" }, { "file1", "file2", "file10" } },
        { { "file.txt", "file1.txt" }, { "file1.txt", "file.txt" } },
        { { "B", "a", "10" }, { "10", "a", "B" } },
        { { "10", "9a" }, { "9a", "10" } },
        { { "7", "07", "007" }, { "007", "07", "7" } },
        { { "x7y", "x007y" }, { "x007y", "x7y" } },
        { { "Ärger", "apfel", "zebra" }, { "apfel", "zebra", "Ärger" } },
        { { "n99999999999999999999999", "n100000000000000000000000" },
            { "n99999999999999999999999", "n100000000000000000000000" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted_names(c.in), c.out);
    EXPECT_EQ(natural_cmp("File", "file"), 0);
    EXPECT_LT(natural_cmp("É1", "é2"), 0); // letters compared without regard to case, also beyond ASCII
    // The default lower-case mapping, one character at a time: no final-sigma rule, no locale.
    EXPECT_EQ(natural_cmp("Σ", "σ"), 0);
    EXPECT_EQ(natural_cmp("ΟΔΟΣ", "οδοσ"), 0);
    EXPECT_NE(natural_cmp("ΟΔΟΣ", "οδος"), 0);
    EXPECT_EQ(qv::files::lower_text("ΟΔΟΣ İ Ǆ"), "οδοσ i\xCC\x87 ǆ");
}

TEST(NaturalSort, SortKeysAgreeWithTheComparison)
{
    // Random names from a small alphabet that stresses digits, zeros, case and runs.
    std::mt19937 rng(5);
    const std::string pieces[]
        = { "0", "00", "7", "07", "10", "9", "a", "A", "b", ".", " ", "x", "\xC3\xA9", "\xC3\x89", "z1" };
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        std::string n;
        for (int k = rng() % 5; k >= 0; --k)
            n += pieces[rng() % std::size(pieces)];
        names.push_back(n);
    }
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); j += 7) {
            int by_key = sign(natural_sort_key(names[i]).compare(natural_sort_key(names[j])));
            ASSERT_EQ(by_key, sign(natural_cmp(names[i], names[j]))) << names[i] << " vs " << names[j];
        }
    }
}

TEST(NaturalSort, ExtensionsAndKeys)
{
    EXPECT_EQ(lower_extension("archive.tar.GZ"), "gz");
    EXPECT_EQ(lower_extension(".gitignore"), "");
    EXPECT_EQ(lower_extension("name."), "");
    EXPECT_EQ(lower_extension("photos.2024"), "2024");
    EXPECT_EQ(sort_key_from("Modified"), SortKey::Name);
    EXPECT_EQ(sort_key_from("size"), SortKey::Size);
    auto runs = split_digit_runs("file10.txt");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, "10");
    EXPECT_TRUE(runs[1].digits);
}

TEST(NaturalSort, SizeModifiedTypeKeepTiesInOrder)
{
    auto mk = [](std::string n, std::uint64_t size, std::optional<std::uint64_t> mod) {
        FileEntry e { n, "/x/" + n };
        e.size = size;
        e.modified_at = mod;
        return e;
    };
    std::vector<FileEntry> base { mk("a", 5, 30), mk("b", 1, std::nullopt), mk("c", 5, 10), mk("d", 9, 20) };
    struct Case {
        SortKey key;
        bool desc;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        { SortKey::Size, false, { "b", "a", "c", "d" } },
        { SortKey::Size, true, { "d", "a", "c", "b" } },
        { SortKey::Modified, false, { "b", "c", "d", "a" } },
        { SortKey::Modified, true, { "a", "d", "c", "b" } },
    };
    for (const auto& c : cases) {
        auto v = base;
        sort_entries(v, c.key, c.desc);
        EXPECT_EQ(names(v), c.out);
    }
    std::vector<FileEntry> typed { mk("b.txt", 0, 0), mk("a.doc", 0, 0), mk("noext", 0, 0), mk(".env", 0, 0),
        mk("a10.txt", 0, 0), mk("a9.TXT", 0, 0) };
    sort_entries(typed, SortKey::Type, false);
    EXPECT_EQ(names(typed), (std::vector<std::string> { ".env", "noext", "a.doc", "a9.TXT", "a10.txt", "b.txt" }));
    sort_entries(typed, SortKey::Type, true);
    EXPECT_EQ(names(typed), (std::vector<std::string> { "b.txt", "a10.txt", "a9.TXT", "a.doc", "noext", ".env" }));
}

TEST(Listing, ReadsFoldersAndFilesApart)
{
    TempDir t;
    qvtest::make_dirs(t / "sub2");
    qvtest::make_dirs(t / "sub10");
    qvtest::make_dirs(t / ".hidden-dir");
    qvtest::write_text(t / "b.txt", "12345");
    qvtest::write_text(t / ".env", "x");
    qvtest::write_text(t / "ro.txt", "r");
    ::chmod((t / "ro.txt").c_str(), 0444);
    ASSERT_EQ(::symlink((t / "sub2").c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "missing").c_str(), (t / "dangling").c_str()), 0);

    auto l = list_folder(t.path(), ListOptions {});
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(l->dir, t.path());
    EXPECT_EQ(names(l->folders), (std::vector<std::string> { "sub2", "sub10" }));
    EXPECT_EQ(names(l->files), (std::vector<std::string> { "b.txt", "dangling", "link", "ro.txt" }));
    EXPECT_FALSE(l->truncated);
    const auto& b = l->files[0];
    EXPECT_EQ(b.path, t / "b.txt");
    EXPECT_EQ(b.size, 5u);
    EXPECT_TRUE(b.modified_at.has_value());
    EXPECT_FALSE(b.readonly);
    EXPECT_TRUE(l->files[2].is_symlink);
    EXPECT_FALSE(l->files[2].dir);
    EXPECT_EQ(l->files[1].size, 0u); // links have no size of their own
    EXPECT_EQ(l->files[2].size, 0u);
    EXPECT_TRUE(l->files[3].readonly);
    EXPECT_EQ(l->folders[0].size, 0u);

    ListOptions all;
    all.show_hidden = true;
    auto h = list_folder(t.path() + "/", all);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->folders.size(), 3u);
    EXPECT_EQ(h->files.size(), 5u);
    EXPECT_EQ(h->files[0].path, t / ".env"); // no doubled separator

    // A name that is not UTF-8 is listed with its own bytes (the pages get it in page form).
    qvtest::write_text(t / "bad\xff", "");
    auto bad = list_folder(t.path(), ListOptions {});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->files.at(1).name, "bad\xff");
    EXPECT_EQ(bad->files.at(1).path, t / "bad\xff");

    auto j = to_json(*l);
    EXPECT_EQ(j["parent"], parent_of(t.path()).value());
    EXPECT_FALSE(j["files"][0].contains("createdAt") && !j["files"][0]["createdAt"].is_number());
}

TEST(Listing, LimitPerKindAndTruncated)
{
    TempDir t;
    for (int i = 0; i < 25; ++i)
        qvtest::write_text(t / ("f" + std::to_string(i)), "");
    qvtest::make_dirs(t / "d");
    struct Case {
        std::uint64_t limit;
        std::size_t files, folders;
        bool truncated;
    };
    for (const auto& c : { Case { 2000, 25, 1, false }, Case { 25, 25, 1, false }, Case { 20, 20, 1, true },
             Case { 1, 1, 1, true }, Case { 0, 0, 0, true } }) {
        ListOptions o;
        o.limit = c.limit;
        auto l = list_folder(t.path(), o);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->files.size(), c.files) << c.limit;
        EXPECT_EQ(l->folders.size(), c.folders) << c.limit;
        EXPECT_EQ(l->truncated, c.truncated) << c.limit;
    }
}

// The cut keeps the first entries of the order asked for, whatever order the disk lists them in.
TEST(Listing, CutAfterSort)
{
    TempDir t;
    for (int i = 0; i < 40; ++i)
        qvtest::write_text(t / ("f" + std::to_string(i) + (i % 2 ? ".b" : ".a")),
            std::string(i == 17 ? 50
                    : i == 3    ? 40
                                : 1,
                'x'));
    struct Case {
        SortKey sort;
        bool desc;
        std::vector<std::string> first;
    };
    for (const auto& c : { Case { SortKey::Name, false, { "f0.a", "f1.b", "f2.a" } },
             Case { SortKey::Name, true, { "f39.b", "f38.a", "f37.b" } },
             Case { SortKey::Type, false, { "f0.a", "f2.a", "f4.a" } },
             Case { SortKey::Size, true, { "f17.b", "f3.b" } } }) {
        ListOptions o;
        o.limit = c.first.size();
        o.sort = c.sort;
        o.desc = c.desc;
        auto l = list_folder(t.path(), o);
        ASSERT_TRUE(l);
        EXPECT_TRUE(l->truncated);
        std::vector<std::string> names;
        for (const auto& e : l->files)
            names.push_back(e.name);
        EXPECT_EQ(names, c.first) << static_cast<int>(c.sort) << c.desc;
    }
}

TEST(Listing, ParentAndErrors)
{
    auto root = list_folder("/", ListOptions { false, 1 });
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->parent.has_value());
    TempDir t;
    qvtest::write_text(t / "file", "");
    auto e = list_folder(t / "file", ListOptions {});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, t / "file" + " is not a folder");
    EXPECT_EQ(list_folder(t / "nope", ListOptions {}).error().message, t / "nope" + " is not a folder");
    if (::geteuid() != 0) {
        qvtest::make_dirs(t / "locked");
        ::chmod((t / "locked").c_str(), 0);
        auto l = list_folder(t / "locked", ListOptions {});
        ASSERT_FALSE(l);
        EXPECT_NE(l.error().message.find("— this app may need storage access"), std::string::npos);
    }
    // A link loop is not a folder.
    ASSERT_EQ(::symlink((t / "loop").c_str(), (t / "loop").c_str()), 0);
    EXPECT_EQ(list_folder(t / "loop", ListOptions {}).error().message, t / "loop" + " is not a folder");
}

TEST(FileTimes, MillisecondsTruncatedAndNothingBefore1970)
{
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;
    auto ft = [](std::uint64_t v) {
        return filetime_to_unix_ms(static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32));
    };
    EXPECT_EQ(ft(kEpoch + 1234), 0u);
    EXPECT_EQ(ft(kEpoch + 19999), 1u);
    EXPECT_FALSE(ft(kEpoch - 1));
    EXPECT_FALSE(ft(0));
    EXPECT_FALSE(ft(0x8000000000000000ULL));
    EXPECT_EQ(unix_ms(1, 999999), 1000u);
    EXPECT_FALSE(unix_ms(-1, 0));

    TempDir t;
    qvtest::write_text(t / "old", "");
    ASSERT_EQ(qvtest::sh("touch -m -d '1960-01-01' '" + t / "old" + "'"), 0);
    auto l = list_folder(t.path(), ListOptions {});
    ASSERT_TRUE(l);
    EXPECT_FALSE(to_json(l->files.at(0)).contains("modifiedAt"));
}

TEST(PathText, ComponentsParentsAndNames)
{
    EXPECT_EQ(last_component("/home/me/"), "me");
    EXPECT_FALSE(last_component("/"));
    EXPECT_FALSE(last_component("/x/.."));
    EXPECT_EQ(file_display_name("/"), "/");
    EXPECT_EQ(file_display_name("/x/.."), "/x/..");
    EXPECT_EQ(parent_of("/a/b.txt"), "/a");
    EXPECT_EQ(parent_of("/a"), "/");
    EXPECT_EQ(parent_of("report.txt"), "");
    EXPECT_FALSE(parent_of("/"));
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    EXPECT_EQ(split_stem_ext("archive.tar.gz"), (std::pair<std::string, std::string> { "archive.tar", ".gz" }));
    EXPECT_EQ(split_stem_ext(".gitignore"), (std::pair<std::string, std::string> { ".gitignore", "" }));
    EXPECT_TRUE(same_path("/a//b/", "/a/b"));
    EXPECT_FALSE(same_path("/a/B", "/a/b"));
}
