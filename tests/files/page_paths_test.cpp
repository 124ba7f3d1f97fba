// A name that is not UTF-8 goes through every file command exactly: the pages get every path in
// page form and each command given that form acts on the very file, never "No such file".
#include "core/page_path.hpp"
#include "core/utf8.hpp"
#include "crafted_files.hpp"
#include "files/undo_journal.hpp"
#include "fixtures.hpp"
#include "os/programs.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace qv;
using qvtest::TempDir;

namespace {

// Every string of an answer is valid UTF-8: the JSON writer would throw otherwise.
bool all_utf8(const OrderedJson& j)
{
    try {
        (void)j.dump();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string pg(const std::string& raw) { return path_to_page(raw); }

} // namespace

TEST(PagePaths, EveryFileCommandCarriesNamesThatAreNotUtf8)
{
    // A name in Latin-1 with a byte that starts nothing, and a valid name holding the very
    // characters the escape uses: both must come back exactly.
    const std::string names[] = { "caf\xE9 \xFF", "look \xF4\x8F\xBE\x80\xF4\x8F\xBF\xBF" };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        files::undo_journal().clear();
        TempDir t;
        auto desktop = std::make_shared<RecordingDesktop>();
        auto programs = std::make_shared<os::RecordingProgramRunner>();
        App a;
        a.desktop = desktop;
        a.programs = programs;
        register_files_commands(a.commands);
        const std::string dir = t / ("d " + name), file = dir + "/" + name + ".txt";
        qvtest::make_dirs(dir);
        qvtest::make_dirs(t / "to");
        qvtest::make_dirs(t / "mv");
        qvtest::write_text(file, "hello");
        const std::string picture = t / ("pic " + name + ".png");
        qvtest::write_text(picture, qvtest::large_grey_png(16));

        auto call = [&](const char* command, OrderedJson args) {
            auto r = invoke_blocking(a, command, args);
            if (r) {
                EXPECT_TRUE(all_utf8(*r)) << command;
            } else {
                EXPECT_TRUE(is_valid_utf8(r.error().message)) << command << ": " << r.error().message;
            }
            return r;
        };
        // The page takes its paths from the listing, as the files tile does.
        auto listed = call("files_list", { { "dir", pg(dir) } });
        ASSERT_TRUE(listed) << listed.error().message;
        ASSERT_EQ((*listed)["files"].size(), 1u);
        const std::string p = (*listed)["files"][0]["path"], pname = (*listed)["files"][0]["name"];
        const std::string pdir = (*listed)["dir"];
        EXPECT_EQ(p, pg(file));
        EXPECT_EQ(pname, pg(name + ".txt"));
        EXPECT_NE(p, file);
        std::string id; // a Recycle Bin id, from the bin's listing

        struct Door {
            const char* command;
            std::function<OrderedJson()> args;
            std::function<void(const CommandResult&)> check;
        };
        auto ok = [](const CommandResult& r) { ASSERT_TRUE(r) << r.error().message; };
        auto find_in_bin = [&](const CommandResult& r) {
            ok(r);
            id.clear();
            for (const auto& item : *r)
                if (item["originalPath"] == p)
                    id = item["id"];
            EXPECT_FALSE(id.empty());
        };
        const Door doors[] = {
            { "files_properties", [&] { return OrderedJson { { "path", p } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ((*r)["name"], pname);
                } },
            { "files_read_text_preview", [&] { return OrderedJson { { "path", p }, { "maxBytes", 100 } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ((*r)["text"], "hello");
                } },
            // The picture is found and read whatever its name; how the reader is handed the file is
            // the reader's own affair.
            { "files_thumbnail", [&] { return OrderedJson { { "path", pg(picture) }, { "maxSize", 64 } }; },
                [&](const CommandResult& r) {
                    if (is_valid_utf8(name)) {
                        ok(r);
                    } else if (!r) {
                        EXPECT_EQ(r.error().message.find("No such file"), std::string::npos) << r.error().message;
                    }
                } },
            { "files_calculate_folder_size", [&] { return OrderedJson { { "path", pdir } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(*r, 5);
                } },
            { "files_volume_free_space", [&] { return OrderedJson { { "path", pdir } }; }, ok },
            { "files_search", [&] { return OrderedJson { { "dir", t.path() }, { "query", ".txt" }, { "maxResults", 10 } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    ASSERT_EQ(r->size(), 1u);
                    EXPECT_EQ((*r)[0]["path"], p);
                } },
            { "files_open", [&] { return OrderedJson { { "path", p } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(desktop->calls().back(), (Json { { "call", "open_path" }, { "path", file } }));
                } },
            { "files_open_with", [&] { return OrderedJson { { "path", p } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(desktop->calls().back(), (Json { { "call", "open_with_chooser" }, { "path", file } }));
                } },
            { "files_open_terminal", [&] { return OrderedJson { { "path", pdir } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(programs->calls().back()["cwd"], dir);
                } },
            { "files_os_clipboard_write", [&] { return OrderedJson { { "paths", { p } }, { "cut", false } }; }, ok },
            { "files_os_clipboard_read", [&] { return OrderedJson::object(); },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(*r, OrderedJson::array({ OrderedJson::array({ p }), false }));
                } },
            { "files_set_readonly", [&] { return OrderedJson { { "path", p }, { "readonly", false } }; }, ok },
            { "files_copy", [&] { return OrderedJson { { "paths", { p } }, { "destDir", t / "to" } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(t / "to/" + name + ".txt"), "hello");
                } },
            { "files_move", [&] { return OrderedJson { { "paths", { p } }, { "destDir", t / "mv" } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(t / "mv/" + name + ".txt"), "hello");
                } },
            { "files_undo_peek", [&] { return OrderedJson::object(); }, ok },
            { "files_undo", [&] { return OrderedJson::object(); },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ((*r)["dir"], pdir);
                    EXPECT_EQ(qvtest::read_text(file), "hello");
                } },
            { "files_redo", [&] { return OrderedJson::object(); },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(t / "mv/" + name + ".txt"), "hello");
                } },
            { "files_undo", [&] { return OrderedJson::object(); },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(file), "hello");
                } },
            { "files_duplicate", [&] { return OrderedJson { { "paths", { p } } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(dir + "/" + name + " - Copy.txt"), "hello");
                } },
            { "files_create_shortcuts", [&] { return OrderedJson { { "paths", { p } }, { "destDir", t / "to" } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(*r, OrderedJson::array({ pg(t / "to/" + name + " (2).txt") }));
                } },
            { "files_compress", [&] { return OrderedJson { { "paths", { p } }, { "destDir", pdir } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(*r, pg(dir + "/" + name + ".zip"));
                } },
            { "files_zip_entry_to", [&] { return OrderedJson { { "path", p }, { "dest", pdir + "/one.zip" } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_TRUE(qvtest::exists(dir + "/one.zip"));
                } },
            { "files_extract_zip", [&] { return OrderedJson { { "zipPath", pdir + "/one.zip" }, { "destDir", pdir } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(*r, pg(dir + "/one"));
                } },
            { "files_mkdir", [&] { return OrderedJson { { "dir", pdir }, { "name", pg(name + " new") } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_TRUE(qvtest::exists(dir + "/" + name + " new"));
                } },
            { "files_drop_upload",
                [&] { return OrderedJson { { "dir", pdir }, { "name", pg(name + ".bin") }, { "bytes", { 104, 105 } } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(dir + "/" + name + ".bin"), "hi");
                } },
            { "files_rename", [&] { return OrderedJson { { "path", pdir + "/" + pg(name) + ".bin" }, { "newName", pg(name + ".dat") } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(dir + "/" + name + ".dat"), "hi");
                } },
            { "files_batch_rename", [&] { return OrderedJson { { "paths", { pdir + "/" + pg(name) + ".dat" } }, { "baseName", pg(name + " b") } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(dir + "/" + name + " b.dat"), "hi");
                } },
            { "files_move", [&] { return OrderedJson { { "paths", { pdir + "/" + pg(name) + " b.dat" } }, { "destDir", t / "to" } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(t / "to/" + name + " b.dat"), "hi");
                } },
            { "files_delete", [&] { return OrderedJson { { "paths", { p } } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_FALSE(qvtest::exists(file));
                } },
            { "files_list_trash", [&] { return OrderedJson::object(); }, find_in_bin },
            { "files_restore_trash", [&] { return OrderedJson { { "ids", { id } } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_EQ(qvtest::read_text(file), "hello");
                } },
            { "files_delete", [&] { return OrderedJson { { "paths", { p } } }; }, ok },
            { "files_list_trash", [&] { return OrderedJson::object(); }, find_in_bin },
            { "files_delete_trash_items", [&] { return OrderedJson { { "ids", { id } } }; }, ok },
            { "files_list_trash", [&] { return OrderedJson::object(); },
                [&](const CommandResult& r) {
                    ok(r);
                    for (const auto& item : *r)
                        EXPECT_NE(item["originalPath"], p);
                } },
            { "files_delete_permanent", [&] { return OrderedJson { { "paths", { pg(t / "to/" + name + ".txt") } } }; },
                [&](const CommandResult& r) {
                    ok(r);
                    EXPECT_FALSE(qvtest::exists(t / "to/" + name + ".txt"));
                } },
            { "files_eject_drive", [&] { return OrderedJson { { "path", pdir } }; },
                [&](const CommandResult& r) {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error().message, "could not eject " + pdir + " — it may still be in use");
                } },
            { "files_places", [&] { return OrderedJson::object(); }, ok },
            // A path that names nothing is answered in page form too.
            { "files_properties", [&] { return OrderedJson { { "path", p } }; },
                [&](const CommandResult& r) {
                    ASSERT_FALSE(r);
                    EXPECT_NE(r.error().message.find(p), std::string::npos) << r.error().message;
                } },
        };
        std::set<std::string> seen = { "files_list" };
        for (const auto& d : doors) {
            SCOPED_TRACE(d.command);
            seen.insert(d.command);
            d.check(call(d.command, d.args()));
        }
        desktop->script_files_answer(std::vector<std::string> { dir + "/" + name + ".zip" });
        auto up = call("files_upload", { { "dir", t / "to" } });
        ASSERT_TRUE(up) << up.error().message;
        EXPECT_EQ((*up)["saved"], OrderedJson::array({ pg(t / "to/" + name + ".zip") }));
        seen.insert("files_upload");

        // Every file command is a door above, or takes and answers no path of the person's.
        // The music library's doors are tried with its own commands (music_test).
        const std::set<std::string> pathless = { "files_access_state", "files_request_access" },
                                    elsewhere = { "audio_list", "audio_scan", "audio_bytes" };
        for (const auto& row : kCommandTable)
            if (speaks_file_paths(row)) {
                EXPECT_TRUE(seen.count(std::string(row.name)) || pathless.count(std::string(row.name))
                    || elsewhere.count(std::string(row.name)))
                    << row.name;
            }
        files::undo_journal().clear();
    }
}
