#include "files/undo_journal.hpp"
#include "fixtures.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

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
    for (const char* name :
        { "files_places", "files_list", "files_mkdir", "files_rename", "files_delete", "files_list_trash",
            "files_restore_trash", "files_delete_trash_items", "files_delete_permanent", "files_undo", "files_redo",
            "files_undo_peek", "files_read_text_preview", "files_batch_rename", "files_properties",
            "files_calculate_folder_size", "files_volume_free_space", "files_copy", "files_duplicate", "files_move",
            "files_extract_zip", "files_search", "files_access_state", "files_request_access" })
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
