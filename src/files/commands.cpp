// The file manager's commands: their rows are Blocking, so each body runs its file work on the
// blocking pool.
#include "files/compress.hpp"
#include "files/doc_text.hpp"
#include "files/extract.hpp"
#include "files/file_reader.hpp"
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
#include "shell/command_helpers.hpp"
#include "shell/registry.hpp"

#include <exception>

namespace qv {

namespace {
    using namespace files;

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
    r.add<"files_access_state">([](Call&) -> CommandResult { return Json("granted"); });
    r.add<"files_request_access">([](Call&) -> CommandResult { return Json("granted"); });

    r.add<"files_places">([](Call&) -> CommandResult {
        return guarded("places", [] { return CommandResult(array_of(list_places())); });
    });

    r.add<"files_list">([](Call&, std::string dir, std::optional<bool> show_hidden, std::optional<std::uint64_t> limit,
                            std::optional<std::string> sort_by, std::optional<bool> sort_desc) -> CommandResult {
        ListOptions opt;
        opt.show_hidden = show_hidden.value_or(false);
        opt.limit = limit.value_or(2000);
        opt.sort = sort_key_from(sort_by.value_or("name"));
        opt.desc = sort_desc.value_or(false);
        return guarded("listing", [&]() -> CommandResult {
            auto l = TRY(list_folder(dir, opt));
            return to_json(l);
        });
    });

    r.add<"files_search">([](Call& c, std::string dir, std::string query, std::uint32_t max,
                              std::optional<std::string> search_key) -> CommandResult {
        return guarded("search", [&]() -> CommandResult {
            PageSearch read(c.window(), search_key.value_or(""));
            return array_of(TRY(search_walk(dir, query, max, &file_readers(), read.cancel())));
        });
    });

    r.add<"files_properties">([](Call&, std::string path) -> CommandResult {
        return guarded("properties", [&]() -> CommandResult { return to_json(TRY(read_properties(path))); });
    });
    r.add<"files_calculate_folder_size">([](Call&, std::string path) -> CommandResult {
        return guarded("size", [&]() -> CommandResult { return Json(TRY(calculate_folder_size(path))); });
    });
    r.add<"files_volume_free_space">([](Call&, std::string path) -> CommandResult {
        return guarded("free-space", [&]() -> CommandResult {
            auto [avail, total] = TRY(volume_free_space(path));
            return Json::array({ avail, total });
        });
    });

    r.add<"files_undo">([](Call&, std::optional<std::string> id) -> CommandResult {
        return guarded("undo", [&]() -> CommandResult { return to_json(TRY(undo_journal().undo(id))); });
    });
    r.add<"files_redo">([](Call&, std::optional<std::string> id) -> CommandResult {
        return guarded("redo", [&]() -> CommandResult { return to_json(TRY(undo_journal().redo(id))); });
    });
    r.add<"files_undo_peek">([](Call&) -> CommandResult {
        return guarded("undo-peek", []() -> CommandResult {
            auto p = undo_journal().peek();
            auto text = [](const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); };
            return OrderedJson { { "undo", text(p.undo) }, { "redo", text(p.redo) }, { "undoId", text(p.undo_id) },
                { "redoId", text(p.redo_id) } };
        });
    });

    // Each answers the id of the undo record it made, or null when it recorded nothing.
    auto record_id = [](Result<std::optional<std::string>> r) -> CommandResult {
        if (!r)
            return tl::unexpected(r.error());
        return *r ? Json(**r) : Json(nullptr);
    };
    r.add<"files_copy">([record_id](Call&, std::vector<std::string> paths, std::string dest,
                            std::optional<bool> replace) -> CommandResult {
        return guarded("copy", [&] { return record_id(copy_items(paths, dest, replace.value_or(false))); });
    });
    r.add<"files_move">([record_id](Call&, std::vector<std::string> paths, std::string dest,
                            std::optional<bool> replace) -> CommandResult {
        return guarded("move", [&] { return record_id(move_items(paths, dest, replace.value_or(false))); });
    });
    r.add<"files_duplicate">([record_id](Call&, std::vector<std::string> paths) -> CommandResult {
        return guarded("duplicate", [&] { return record_id(duplicate_items(paths)); });
    });

    r.add<"files_delete">([](Call&, std::vector<std::string> paths) -> CommandResult {
        return guarded("delete", [&] { return null_or(trash_items(paths)); });
    });
    r.add<"files_delete_permanent">([](Call&, std::vector<std::string> paths) -> CommandResult {
        return guarded("delete", [&]() -> CommandResult {
            for (const auto& p : paths)
                if (auto res = remove_tree(p); !res)
                    return fail("cannot delete " + p + ": " + res.error().message);
            return Json(nullptr);
        });
    });
    r.add<"files_list_trash">([](Call&) -> CommandResult {
        return guarded("trash-listing", [] { return CommandResult(array_of(list_trash())); });
    });
    r.add<"files_restore_trash">([](Call&, std::vector<std::string> ids) -> CommandResult {
        return guarded("restore", [&] { return null_or(restore_trash(ids)); });
    });
    r.add<"files_delete_trash_items">([](Call&, std::vector<std::string> ids) -> CommandResult {
        return guarded("delete", [&] { return null_or(delete_trash_items(ids)); });
    });

    r.add<"files_rename">([](Call&, std::string path, std::string name) -> CommandResult {
        return guarded("rename", [&]() -> CommandResult { return to_json(TRY(rename_item(path, name))); });
    });
    r.add<"files_batch_rename">([](Call&, std::vector<std::string> paths, std::string base) -> CommandResult {
        return guarded("rename", [&]() -> CommandResult { return array_of(TRY(batch_rename(paths, base))); });
    });
    r.add<"files_mkdir">([](Call&, std::string dir, std::string name) -> CommandResult {
        return guarded("mkdir", [&]() -> CommandResult { return to_json(TRY(make_folder(dir, name))); });
    });

    r.add<"files_read_text_preview">([](Call&, std::string path, std::uint64_t max) -> CommandResult {
        return guarded("text-preview", [&]() -> CommandResult { return to_json(TRY(read_text_preview(path, max))); });
    });

    r.add<"files_extract_zip">([](Call&, std::string zip, std::string dest) -> CommandResult {
        return guarded("extract", [&]() -> CommandResult { return Json(TRY(extract_zip(zip, dest))); });
    });

    r.add<"files_thumbnail">([](Call& c, std::string path, std::uint32_t max) -> CommandResult {
        // Answered when a reader has made it: waiting for a reader holds no thread.
        auto reply = std::make_shared<LaterReply>(c.answer_later());
        return guarded("thumbnail", [&]() -> CommandResult {
            read_thumbnail_async(path, max, file_readers(), c.window(), [reply](Result<std::string> url) {
                reply->send(url ? CommandResult(Json(*url)) : CommandResult(tl::unexpected(url.error())));
            });
            return Json(nullptr);
        });
    });

    r.add<"files_compress">([](Call&, std::vector<std::string> paths, std::string dest) -> CommandResult {
        return guarded("compress", [&]() -> CommandResult { return to_json(TRY(compress_items(paths, dest))); });
    });
    r.add<"files_zip_entry_to">([](Call&, std::string path, std::string dest) -> CommandResult {
        return guarded("zip", [&] { return null_or(zip_entry_to(path, dest)); });
    });

    r.add<"files_os_clipboard_write">([](Call& c, std::vector<std::string> paths, bool cut) -> CommandResult {
        auto desktop = c.app().desktop;
        return guarded("clipboard", [&]() -> CommandResult {
            if (paths.empty())
                return fail("nothing to copy");
            if (!desktop)
                return fail("cannot open the clipboard: there is no desktop here");
            if (auto w = desktop->clipboard_write_files(paths, cut); !w)
                return fail("cannot set clipboard data: " + w.error().message);
            return Json(nullptr);
        });
    });
    r.add<"files_os_clipboard_read">([](Call& c) -> CommandResult {
        auto desktop = c.app().desktop;
        return guarded("clipboard", [&]() -> CommandResult {
            // Nothing readable on the clipboard, for whatever reason, is simply nothing to paste.
            if (!desktop)
                return Json(nullptr);
            auto files = desktop->clipboard_read_files();
            if (!files || !*files || (*files)->first.empty())
                return Json(nullptr);
            return Json::array({ (*files)->first, (*files)->second });
        });
    });

    r.add<"files_open">([](Call& c, std::string path) -> CommandResult {
        auto desktop = c.app().desktop;
        if (!desktop)
            return fail("there is no desktop to open " + path + " with");
        return null_or(desktop->open_path(path));
    });
    r.add<"files_open_with">([](Call& c, std::string path) -> CommandResult {
        auto desktop = c.app().desktop;
        return guarded("open-with", [&]() -> CommandResult {
            Result<void> shown = desktop ? desktop->open_with_chooser(path) : fail("there is no desktop here");
            if (!shown)
                return fail("cannot open the \"Open with\" dialog: " + shown.error().message);
            return Json(nullptr);
        });
    });
    r.add<"files_open_terminal">([](Call& c, std::string path) -> CommandResult {
        auto programs = c.app().programs;
        return guarded("open-terminal", [&] { return null_or(open_terminal(*programs, path)); });
    });
    r.add<"files_eject_drive">([](Call& c, std::string path) -> CommandResult {
        auto programs = c.app().programs;
        return guarded("eject", [&] { return null_or(eject_drive(*programs, path, read_mounts())); });
    });
    r.add<"files_set_readonly">([](Call&, std::string path, bool readonly) -> CommandResult {
        return guarded("attribute", [&] { return null_or(set_readonly(path, readonly)); });
    });
    r.add<"files_create_shortcuts">([](Call&, std::vector<std::string> paths, std::string dest) -> CommandResult {
        return guarded("shortcut", [&]() -> CommandResult { return Json(TRY(create_shortcuts(paths, dest))); });
    });

    r.add<"files_drop_upload">([](Call&, std::string dir, std::string name, std::string bytes) -> CommandResult {
        TRYV(check_drop_size(name, bytes.size()));
        return guarded("write", [&]() -> CommandResult { return Json(TRY(save_into_folder(dir, name, bytes))); });
    });
    r.add<"files_upload">([](Call& c, std::string dir) -> CommandResult {
        auto desktop = c.app().desktop;
        if (!desktop)
            return Json(nullptr);
        auto picked = desktop->pick_files("Add a file to this folder", {});
        if (!picked || picked->empty())
            return Json(nullptr);
        return guarded("upload", [&]() -> CommandResult { return to_json(TRY(upload_files(dir, *picked))); });
    });
}

} // namespace qv
