// The file manager's commands: each body decodes its arguments and runs its file work as one
// task on the blocking pool.
#include "core/pool.hpp"
#include "files/compress.hpp"
#include "files/doc_text.hpp"
#include "files/extract.hpp"
#include "files/listing.hpp"
#include "files/path_ops.hpp"
#include "files/places.hpp"
#include "files/properties.hpp"
#include "files/rename.hpp"
#include "files/search.hpp"
#include "files/shell_actions.hpp"
#include "files/thumbnail.hpp"
#include "files/transfer.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"
#include "files/upload.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

#include <exception>

namespace qv {

namespace {
    using namespace files;

    // Runs the work on the blocking pool; a task that ends abnormally is reported as
    // "the {what} thread died: {cause}".
    template <class F> CommandResult on_pool(const char* what, F&& fn)
    {
        try {
            return blocking_pool().run(std::forward<F>(fn));
        } catch (const std::exception& e) {
            return fail(std::string("the ") + what + " thread died: " + e.what());
        } catch (...) {
            return fail(std::string("the ") + what + " thread died: unknown error");
        }
    }

    CommandResult null_or(Result<void> r)
    {
        if (!r)
            return tl::unexpected(r.error());
        return Json(nullptr);
    }

    template <class T> OrderedJson array_of(const std::vector<T>& v)
    {
        OrderedJson a = OrderedJson::array();
        for (const auto& x : v)
            a.push_back(to_json(x));
        return a;
    }
}

void register_files_commands(CommandRegistry& r)
{
    r.add("files_access_state", [](Call&) -> CommandResult { return Json("granted"); });
    r.add("files_request_access", [](Call&) -> CommandResult { return Json("granted"); });

    r.add("files_places", [](Call&) -> CommandResult {
        return on_pool("places", [] { return CommandResult(array_of(list_places())); });
    });

    r.add("files_list", [](Call& c) -> CommandResult {
        std::string dir = c.str("dir");
        ListOptions opt;
        opt.show_hidden = c.opt_bool("showHidden").value_or(false);
        opt.limit = c.opt_u64("limit").value_or(2000);
        opt.sort = sort_key_from(c.opt_str("sortBy").value_or("name"));
        opt.desc = c.opt_bool("sortDesc").value_or(false);
        return on_pool("listing", [&]() -> CommandResult {
            auto l = TRY(list_folder(dir, opt));
            return to_json(l);
        });
    });

    r.add("files_search", [](Call& c) -> CommandResult {
        std::string dir = c.str("dir"), query = c.str("query");
        auto max = static_cast<std::uint32_t>(c.u64("maxResults"));
        return on_pool("search", [&]() -> CommandResult { return array_of(TRY(search_walk(dir, query, max))); });
    });

    r.add("files_properties", [](Call& c) -> CommandResult {
        std::string path = c.str("path");
        return on_pool("properties", [&]() -> CommandResult { return to_json(TRY(read_properties(path))); });
    });
    r.add("files_calculate_folder_size", [](Call& c) -> CommandResult {
        std::string path = c.str("path");
        return on_pool("size", [&]() -> CommandResult { return Json(TRY(calculate_folder_size(path))); });
    });
    r.add("files_volume_free_space", [](Call& c) -> CommandResult {
        std::string path = c.str("path");
        return on_pool("free-space", [&]() -> CommandResult {
            auto [avail, total] = TRY(volume_free_space(path));
            return Json::array({ avail, total });
        });
    });

    r.add("files_undo", [](Call&) -> CommandResult {
        return on_pool("undo", []() -> CommandResult { return to_json(TRY(undo_journal().undo())); });
    });
    r.add("files_redo", [](Call&) -> CommandResult {
        return on_pool("redo", []() -> CommandResult { return to_json(TRY(undo_journal().redo())); });
    });
    r.add("files_undo_peek", [](Call&) -> CommandResult {
        return on_pool("undo-peek", []() -> CommandResult {
            auto [u, rd] = undo_journal().peek();
            return Json { { "undo", u ? Json(*u) : Json(nullptr) }, { "redo", rd ? Json(*rd) : Json(nullptr) } };
        });
    });

    r.add("files_copy", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        auto dest = c.str("destDir");
        return on_pool("copy", [&] { return null_or(copy_items(paths, dest)); });
    });
    r.add("files_move", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        auto dest = c.str("destDir");
        return on_pool("move", [&] { return null_or(move_items(paths, dest)); });
    });
    r.add("files_duplicate", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        return on_pool("duplicate", [&] { return null_or(duplicate_items(paths)); });
    });

    r.add("files_delete", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        return on_pool("delete", [&] { return null_or(trash_items(paths)); });
    });
    r.add("files_delete_permanent", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        return on_pool("delete", [&]() -> CommandResult {
            for (const auto& p : paths)
                if (auto res = remove_tree(p); !res)
                    return fail("cannot delete " + p + ": " + res.error().message);
            return Json(nullptr);
        });
    });
    r.add("files_list_trash", [](Call&) -> CommandResult {
        return on_pool("trash-listing", [] { return CommandResult(array_of(list_trash())); });
    });
    r.add("files_restore_trash", [](Call& c) -> CommandResult {
        auto ids = c.strings("ids");
        return on_pool("restore", [&] { return null_or(restore_trash(ids)); });
    });
    r.add("files_delete_trash_items", [](Call& c) -> CommandResult {
        auto ids = c.strings("ids");
        return on_pool("delete", [&] { return null_or(delete_trash_items(ids)); });
    });

    r.add("files_rename", [](Call& c) -> CommandResult {
        auto path = c.str("path"), name = c.str("newName");
        return on_pool("rename", [&]() -> CommandResult { return to_json(TRY(rename_item(path, name))); });
    });
    r.add("files_batch_rename", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        auto base = c.str("baseName");
        return on_pool("rename", [&]() -> CommandResult { return array_of(TRY(batch_rename(paths, base))); });
    });
    r.add("files_mkdir", [](Call& c) -> CommandResult {
        auto dir = c.str("dir"), name = c.str("name");
        return on_pool("mkdir", [&]() -> CommandResult { return to_json(TRY(make_folder(dir, name))); });
    });

    r.add("files_read_text_preview", [](Call& c) -> CommandResult {
        auto path = c.str("path");
        auto max = c.u64("maxBytes");
        return on_pool("text-preview", [&]() -> CommandResult { return to_json(TRY(read_text_preview(path, max))); });
    });

    r.add("files_extract_zip", [](Call& c) -> CommandResult {
        auto zip = c.str("zipPath"), dest = c.str("destDir");
        return on_pool("extract", [&]() -> CommandResult { return Json(TRY(extract_zip(zip, dest))); });
    });

    r.add("files_thumbnail", [](Call& c) -> CommandResult {
        auto path = c.str("path");
        auto max = static_cast<std::uint32_t>(c.u64("maxSize"));
        return on_pool("thumbnail", [&]() -> CommandResult { return Json(TRY(make_thumbnail(path, max))); });
    });

    r.add("files_compress", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        auto dest = c.str("destDir");
        return on_pool("compress", [&]() -> CommandResult { return Json(TRY(compress_items(paths, dest))); });
    });
    r.add("files_zip_entry_to", [](Call& c) -> CommandResult {
        auto path = c.str("path"), dest = c.str("dest");
        return on_pool("zip", [&] { return null_or(zip_entry_to(path, dest)); });
    });

    r.add("files_os_clipboard_write", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        bool cut = c.boolean("cut");
        auto desktop = c.app().desktop;
        return on_pool("clipboard", [&]() -> CommandResult {
            if (paths.empty())
                return fail("nothing to copy");
            if (!desktop)
                return fail("cannot open the clipboard: there is no desktop here");
            if (auto w = desktop->clipboard_write_files(paths, cut); !w)
                return fail("cannot set clipboard data: " + w.error().message);
            return Json(nullptr);
        });
    });
    r.add("files_os_clipboard_read", [](Call& c) -> CommandResult {
        auto desktop = c.app().desktop;
        return on_pool("clipboard", [&]() -> CommandResult {
            // Nothing readable on the clipboard, for whatever reason, is simply nothing to paste.
            if (!desktop)
                return Json(nullptr);
            auto files = desktop->clipboard_read_files();
            if (!files || !*files || (*files)->first.empty())
                return Json(nullptr);
            return Json::array({ (*files)->first, (*files)->second });
        });
    });

    r.add("files_open", [](Call& c) -> CommandResult {
        auto desktop = c.app().desktop;
        if (!desktop)
            return fail("there is no desktop to open " + c.str("path") + " with");
        return null_or(desktop->open_path(c.str("path")));
    });
    r.add("files_open_with", [](Call& c) -> CommandResult {
        auto path = c.str("path");
        auto desktop = c.app().desktop;
        return on_pool("open-with", [&]() -> CommandResult {
            Result<void> shown = desktop ? desktop->open_with_chooser(path) : fail("there is no desktop here");
            if (!shown)
                return fail("cannot open the \"Open with\" dialog: " + shown.error().message);
            return Json(nullptr);
        });
    });
    r.add("files_open_terminal", [](Call& c) -> CommandResult {
        auto path = c.str("path");
        auto programs = c.app().programs;
        return on_pool("open-terminal", [&] { return null_or(open_terminal(*programs, path)); });
    });
    r.add("files_eject_drive", [](Call& c) -> CommandResult {
        auto path = c.str("path");
        auto programs = c.app().programs;
        return on_pool("eject", [&] { return null_or(eject_drive(*programs, path, read_mounts())); });
    });
    r.add("files_set_readonly", [](Call& c) -> CommandResult {
        auto path = c.str("path");
        bool readonly = c.boolean("readonly");
        return on_pool("attribute", [&] { return null_or(set_readonly(path, readonly)); });
    });
    r.add("files_create_shortcuts", [](Call& c) -> CommandResult {
        auto paths = c.strings("paths");
        auto dest = c.str("destDir");
        return on_pool("shortcut", [&]() -> CommandResult { return Json(TRY(create_shortcuts(paths, dest))); });
    });

    r.add("files_drop_upload", [](Call& c) -> CommandResult {
        auto dir = c.str("dir"), name = c.str("name");
        // Refused by its length before the bytes are copied out of the decoded arguments.
        TRYV(check_drop_size(name, c.arg("bytes").size()));
        auto bytes = c.bytes("bytes");
        return on_pool("write", [&]() -> CommandResult { return Json(TRY(save_into_folder(dir, name, bytes))); });
    });
    r.add("files_upload", [](Call& c) -> CommandResult {
        auto dir = c.str("dir");
        auto desktop = c.app().desktop;
        if (!desktop)
            return Json(nullptr);
        auto picked = desktop->pick_files("Add a file to this folder", {});
        if (!picked || picked->empty())
            return Json(nullptr);
        return on_pool("upload", [&]() -> CommandResult { return to_json(TRY(upload_files(dir, *picked))); });
    });
}

} // namespace qv
