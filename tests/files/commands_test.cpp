#include "files/undo_journal.hpp"
#include "fixtures.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"

#include <gtest/gtest.h>

using namespace qv;
using qvtest::TempDir;

namespace {
App& app()
{
    static App* a = [] {
        auto* x = new App();
        register_files_commands(x->commands);
        return x;
    }();
    return *a;
}
}

TEST(FilesCommands, OwnedCommandsHaveBodies)
{
    for (const char* name : { "files_places", "files_list", "files_mkdir", "files_rename", "files_delete",
             "files_list_trash", "files_restore_trash", "files_delete_trash_items", "files_delete_permanent",
             "files_undo", "files_redo", "files_undo_peek", "files_read_text_preview", "files_batch_rename",
             "files_properties", "files_calculate_folder_size", "files_volume_free_space", "files_copy",
             "files_duplicate", "files_move", "files_extract_zip", "files_search", "files_access_state",
             "files_request_access", "files_open", "files_open_with", "files_open_terminal", "files_eject_drive",
             "files_set_readonly", "files_create_shortcuts", "files_thumbnail", "files_upload", "files_drop_upload",
             "files_os_clipboard_write", "files_os_clipboard_read", "files_compress", "files_zip_entry_to" })
        EXPECT_TRUE(app().commands.has_body(name)) << name;
}

TEST(FilesCommands, ThroughTheDispatcher)
{
    files::undo_journal().clear();
    TempDir t;
    qvtest::write_text(t / "b.txt", "hello");
    EXPECT_EQ(*invoke_blocking(app(), "files_access_state", Json::object()), "granted");

    auto mk = invoke_blocking(app(), "files_mkdir", { { "dir", t.path() }, { "name", "New folder" } });
    ASSERT_TRUE(mk) << mk.error().message;
    EXPECT_EQ((*mk)["name"], "New folder");

    auto l = invoke_blocking(
        app(), "files_list", { { "dir", t.path() }, { "showHidden", nullptr }, { "sortBy", "size" } });
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ((*l)["folders"].size(), 1u);
    EXPECT_EQ((*l)["files"][0]["name"], "b.txt");
    EXPECT_EQ((*l)["truncated"], false);

    auto peek = invoke_blocking(app(), "files_undo_peek", Json::object());
    EXPECT_EQ((*peek)["undo"], "New Folder");
    EXPECT_TRUE((*peek)["redo"].is_null());

    auto prev = invoke_blocking(app(), "files_read_text_preview", { { "path", t / "b.txt" }, { "maxBytes", 2 } });
    ASSERT_TRUE(prev);
    EXPECT_EQ((*prev)["text"], "he");
    EXPECT_EQ((*prev)["truncated"], true);
    EXPECT_FALSE(invoke_blocking(app(), "files_read_text_preview", { { "path", t / "b.txt" } }));

    auto fs = invoke_blocking(app(), "files_volume_free_space", { { "path", t.path() } });
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->size(), 2u);

    auto del = invoke_blocking(app(), "files_delete", { { "paths", Json::array({ t / "b.txt" }) } });
    ASSERT_TRUE(del) << del.error().message;
    auto trash = invoke_blocking(app(), "files_list_trash", Json::object());
    ASSERT_TRUE(trash);
    std::string id;
    for (const auto& item : *trash)
        if (item["originalPath"] == t / "b.txt")
            id = item["id"];
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(invoke_blocking(app(), "files_restore_trash", { { "ids", Json::array({ id }) } }));
    EXPECT_EQ(qvtest::read_text(t / "b.txt"), "hello");

    auto bad = invoke_blocking(app(), "files_list", { { "dir", t / "b.txt" } });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, t / "b.txt" + " is not a folder");
    auto nul = invoke_blocking(app(), "files_list", { { "dir", t.path() + std::string("\0/x", 3) } });
    ASSERT_FALSE(nul);
    files::undo_journal().clear();
}

// The paste commands answer their undo record's id; peek names the ids of its labels; undo and
// redo given an id act on exactly that record or on nothing.
TEST(FilesCommands, PastesAnswerTheIdTheirUndoNames)
{
    files::undo_journal().clear();
    TempDir t;
    qvtest::make_dirs(t / "dst");
    qvtest::write_text(t / "a.txt", "new");
    qvtest::write_text(t / "dst/a.txt", "old");
    auto copied = invoke_blocking(app(), "files_copy",
        { { "paths", Json::array({ t / "a.txt" }) }, { "destDir", t / "dst" }, { "replace", true } });
    ASSERT_TRUE(copied) << copied.error().message;
    ASSERT_TRUE(copied->is_string());
    EXPECT_EQ(qvtest::read_text(t / "dst/a.txt"), "new");
    auto peek = invoke_blocking(app(), "files_undo_peek", Json::object());
    ASSERT_TRUE(peek);
    EXPECT_EQ(peek->dump(),
        OrderedJson({ { "undo", "Copy 1 item" }, { "redo", nullptr }, { "undoId", *copied }, { "redoId", nullptr } })
            .dump());
    // Without replace (or false), as before: a free name.
    auto kept = invoke_blocking(app(), "files_move",
        { { "paths", Json::array({ t / "a.txt" }) }, { "destDir", t / "dst" }, { "replace", false } });
    ASSERT_TRUE(kept && kept->is_string());
    EXPECT_EQ(qvtest::read_text(t / "dst/a (2).txt"), "new");

    auto wrong = invoke_blocking(app(), "files_undo", { { "id", *copied } });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "that action is not the next one to undo");
    ASSERT_TRUE(invoke_blocking(app(), "files_undo", { { "id", *kept } }));
    auto undone = invoke_blocking(app(), "files_undo", { { "id", *copied } });
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(qvtest::read_text(t / "dst/a.txt"), "old");
    auto again = invoke_blocking(app(), "files_redo", { { "id", "no-such-record" } });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "that action can no longer be redone");
    auto dup = invoke_blocking(app(), "files_duplicate", { { "paths", Json::array({ t / "a.txt" }) } });
    ASSERT_TRUE(dup && dup->is_string());
    files::undo_journal().clear();
}

TEST(FilesCommands, SecondHalfThroughTheDispatcher)
{
    TempDir t;
    auto desktop = std::make_shared<RecordingDesktop>();
    auto programs = std::make_shared<os::RecordingProgramRunner>();
    App a;
    a.desktop = desktop;
    a.programs = programs;
    register_files_commands(a.commands);
    qvtest::write_text(t / "a.txt", "alpha");

    auto zip
        = invoke_blocking(a, "files_compress", { { "paths", Json::array({ t / "a.txt" }) }, { "destDir", t.path() } });
    ASSERT_TRUE(zip) << zip.error().message;
    EXPECT_EQ(*zip, t / "a.zip");
    EXPECT_TRUE(invoke_blocking(a, "files_zip_entry_to", { { "path", t / "a.txt" }, { "dest", t / "b.zip" } }));
    EXPECT_EQ(qvtest::sh("unzip -tqq '" + t / "b.zip" + "' >/dev/null"), 0);

    auto card = invoke_blocking(a, "files_thumbnail", { { "path", t / "a.zip.mp4" }, { "maxSize", 64 } });
    EXPECT_EQ(card.error().message, "cannot read " + t / "a.zip.mp4" + ": No such file or directory (os error 2)");
    EXPECT_FALSE(invoke_blocking(a, "files_thumbnail", { { "path", t / "a.txt" }, { "maxSize", -1 } }));

    auto dropped = invoke_blocking(a, "files_drop_upload",
        { { "dir", t.path() }, { "name", "..\\a.txt" }, { "bytes", Json::array({ 104, 105 }) } });
    ASSERT_TRUE(dropped) << dropped.error().message;
    EXPECT_EQ(*dropped, t / "a (2).txt");
    EXPECT_EQ(qvtest::read_text(t / "a (2).txt"), "hi");

    EXPECT_TRUE(invoke_blocking(a, "files_upload", { { "dir", t.path() } })->is_null()); // dialog closed
    desktop->script_files_answer(std::vector<std::string> { t / "a.txt" });
    auto up = invoke_blocking(a, "files_upload", { { "dir", t.path() } });
    ASSERT_TRUE(up) << up.error().message;
    EXPECT_EQ((*up)["saved"], Json::array({ t / "a (3).txt" }));
    EXPECT_EQ((*up)["skipped"], Json::array());

    EXPECT_TRUE(invoke_blocking(a, "files_os_clipboard_read", Json::object())->is_null());
    EXPECT_EQ(invoke_blocking(a, "files_os_clipboard_write", { { "paths", Json::array() }, { "cut", false } })
                  .error()
                  .message,
        "nothing to copy");
    ASSERT_TRUE(
        invoke_blocking(a, "files_os_clipboard_write", { { "paths", Json::array({ t / "a.txt" }) }, { "cut", true } }));
    EXPECT_EQ(*invoke_blocking(a, "files_os_clipboard_read", Json::object()),
        Json::array({ Json::array({ t / "a.txt" }), true }));

    ASSERT_TRUE(invoke_blocking(a, "files_open", { { "path", t / "a.txt" } }));
    ASSERT_TRUE(invoke_blocking(a, "files_open_with", { { "path", t / "a.txt" } }));
    auto calls = desktop->calls();
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), Json { { "call", "open_path" }, { "path", t / "a.txt" } }), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), Json { { "call", "open_with_chooser" }, { "path", t / "a.txt" } }),
        calls.end());

    ASSERT_TRUE(invoke_blocking(a, "files_open_terminal", { { "path", t.path() } }));
    EXPECT_EQ(programs->calls().back()["cwd"], t.path());
    EXPECT_EQ(invoke_blocking(a, "files_eject_drive", { { "path", t.path() } }).error().message,
        "could not eject " + t.path() + " — it may still be in use");

    ASSERT_TRUE(invoke_blocking(a, "files_set_readonly", { { "path", t / "a.txt" }, { "readonly", true } }));
    ASSERT_TRUE(invoke_blocking(a, "files_set_readonly", { { "path", t / "a.txt" }, { "readonly", false } }));
    auto links = invoke_blocking(
        a, "files_create_shortcuts", { { "paths", Json::array({ t / "a.txt" }) }, { "destDir", t.path() } });
    ASSERT_TRUE(links) << links.error().message;
    EXPECT_EQ(*links, Json::array({ t / "a (4).txt" }));
}
