// Free names made by numbering or marking a name ("{stem} ({n}){ext}", "{stem} - Copy{ext}", a
// record's "{name}.trashinfo") stay within the longest name a folder entry may have, 255 bytes:
// the stem gives way, cut at a character boundary, so the second item of a long name is made
// instead of failing as "File name too long".
#include "core/utf8.hpp"
#include "files/compress.hpp"
#include "files/extract.hpp"
#include "files/path_text.hpp"
#include "files/rename.hpp"
#include "files/shell_actions.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "files/upload.hpp"
#include "fixtures.hpp"

#include <functional>
#include <gtest/gtest.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {
std::string repeat(const std::string& s, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}
}

TEST(FreeNames, FitInAFolderEntry)
{
    // 2-byte characters, so a cut by bytes alone would land inside one.
    const std::string e = "\xC3\xA9";
    struct Case {
        const char* door;
        std::string name; // made twice in the same folder
        // Makes the item once in folder t/"in" (its source, if any, lies in t/"src"); answers
        // the path made.
        std::function<qv::Result<std::string>(const TempDir&, const std::string& name)> make;
        std::string second; // the second item's name
    };
    const std::string stem251 = repeat("a", 251); // "{stem}.zip" is 255 bytes
    const Case cases[] = {
        { "compress", stem251,
            [](const TempDir& t, const std::string& name) -> qv::Result<std::string> {
                qvtest::write_text(t / ("src/" + name), "x");
                return TRY(compress_items({ t / ("src/" + name) }, t / "in")).path;
            },
            repeat("a", 247) + " (2).zip" },
        { "copy into a folder", repeat(e, 125) + ".txt",
            [](const TempDir& t, const std::string& name) -> qv::Result<std::string> {
                if (!qvtest::exists(t / ("src/" + name)))
                    qvtest::write_text(t / ("src/" + name), "x");
                TRYV(copy_items({ t / ("src/" + name) }, t / "in"));
                return t / "in";
            },
            repeat(e, 123) + " (2).txt" },
        { "duplicate", repeat(e, 125) + ".txt",
            [](const TempDir& t, const std::string& name) -> qv::Result<std::string> {
                if (!qvtest::exists(t / ("in/" + name)))
                    qvtest::write_text(t / ("in/" + name), "x");
                TRYV(duplicate_items({ t / ("in/" + name) }));
                return t / "in";
            },
            repeat(e, 122) + " - Copy.txt" },
        { "new folder", repeat(e, 127),
            [](const TempDir& t, const std::string& name) -> qv::Result<std::string> {
                return TRY(make_folder(t / "in", name)).path;
            },
            repeat(e, 125) + " (2)" },
        { "file dropped into a folder", repeat("b", 250) + ".bin",
            [](const TempDir& t, const std::string& name) { return save_into_folder(t / "in", name, "x"); },
            repeat("b", 247) + " (2).bin" },
        { "shortcut", repeat(e, 127) + "x",
            [](const TempDir& t, const std::string& name) -> qv::Result<std::string> {
                return TRY(create_shortcuts({ t / ("src/" + name) }, t / "in")).front();
            },
            repeat(e, 125) + " (2)" },
        { "folder an archive is extracted into", repeat("z", 251),
            [](const TempDir& t, const std::string& name) -> qv::Result<std::string> {
                if (!qvtest::exists(t / ("src/" + name + ".zip")))
                    qvtest::write_text(t / ("src/" + name + ".zip"), qvtest::make_zip({ { "m.txt", "m" } }));
                return extract_zip(t / ("src/" + name + ".zip"), t / "in");
            },
            repeat("z", 251) + " (2)" },
        { "batch rename", repeat("c", 250),
            [](const TempDir& t, const std::string& base) -> qv::Result<std::string> {
                qvtest::write_text(t / "src/one.md", "1");
                qvtest::write_text(t / "src/two.md", "2");
                auto r = TRY(batch_rename({ t / "src/one.md", t / "src/two.md" }, base));
                return r.back().path;
            },
            repeat("c", 248) + " (2).md" },
    };
    for (const auto& c : cases) {
        TempDir t;
        qvtest::make_dirs(t / "src");
        qvtest::make_dirs(t / "in");
        ASSERT_TRUE(c.make(t, c.name)) << c.door << " (first)";
        auto second = c.make(t, c.name);
        ASSERT_TRUE(second) << c.door << ": " << second.error().message;
        bool found = false;
        for (const auto& dir : { t / "in", t / "src" })
            for (const auto& n : qvtest::names_in(dir)) {
                EXPECT_LE(n.size(), kMaxNameBytes) << c.door;
                EXPECT_TRUE(qv::is_valid_utf8(n)) << c.door;
                found = found || n == c.second;
            }
        EXPECT_TRUE(found) << c.door << ": no " << c.second;
    }
}

// The Recycle Bin keeps a record "{name}.trashinfo" beside each item: a long name is cut for the
// item's place in the Recycle Bin, and comes back whole when restored.
TEST(FreeNames, LongNamesGoToTheRecycleBinAndComeBackWhole)
{
    TempDir t;
    const std::string name = repeat("\xC3\xA9", 125) + ".txt"; // 254 bytes
    for (int i = 0; i < 2; ++i) {
        qvtest::write_text(t / name, "take " + std::to_string(i));
        auto r = trash_items({ t / name });
        ASSERT_TRUE(r) << r.error().message;
    }
    std::vector<std::string> ids;
    for (const auto& i : list_trash())
        if (i.original_path == t / name) {
            ids.push_back(i.id);
            EXPECT_LE(last_component(i.id)->size(), kMaxNameBytes);
            EXPECT_TRUE(qv::is_valid_utf8(i.id));
        }
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(restore_trash({ ids[0] }));
    EXPECT_TRUE(qvtest::exists(t / name));
    ASSERT_TRUE(delete_trash_items({ ids[1] }));
}

TEST(FreeNames, MarkedNamesTable)
{
    struct Case {
        std::string name, mark, out;
    } cases[] = {
        { "notes.txt", " (2)", "notes (2).txt" },
        { ".gitignore", " (2)", ".gitignore (2)" },
        { repeat("a", 255), " (10)", repeat("a", 250) + " (10)" },
        // An extension that would leave no room for a stem counts as part of the stem.
        { "x." + repeat("e", 253), " (2)", "x." + repeat("e", 249) + " (2)" },
        // Cut before the 3-byte character that would be split.
        { repeat("a", 247) + "\xE2\x82\xAC" + ".md", " (2)", repeat("a", 247) + " (2).md" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(marked_name(c.name, c.mark), c.out) << c.name.substr(0, 20);
}
