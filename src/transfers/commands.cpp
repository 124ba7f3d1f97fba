// The transfer commands attached to their rows of the command table.
#include "shell/app.hpp"
#include "shell/registry.hpp"
#include "transfers/transfers.hpp"

namespace qv::transfers {

TransferTiming& transfer_timing()
{
    static TransferTiming timing;
    return timing;
}

void register_transfer_commands(CommandRegistry& r)
{
    r.add("list_files", [](Call& c) { return list_tree(c.str("project"), c.opt_str("path"), false); });
    r.add("list_assets", [](Call& c) { return list_tree(c.str("project"), c.opt_str("path"), true); });
    r.add("download_file", [](Call& c) {
        return download_to_chosen_file(c.app(), DownloadKind::File, c.str("project"), c.str("filename"));
    });
    r.add("download_asset", [](Call& c) {
        return download_to_chosen_file(c.app(), DownloadKind::Asset, c.str("project"), c.str("filename"));
    });
    r.add("download_files_zip", [](Call& c) {
        return download_to_chosen_file(c.app(), DownloadKind::FilesZip, c.str("project"), c.str("path"));
    });
    r.add("download_asset_zip", [](Call& c) {
        return download_to_chosen_file(c.app(), DownloadKind::AssetZip, c.str("project"), c.str("path"));
    });
    r.add("upload_assets", [](Call& c) { return upload_assets(c.app(), c.str("project")); });
    r.add("upload_asset_paths", [](Call& c) { return upload_asset_paths(c.str("project"), c.strings("paths")); });
    r.add("upload_assets_folder", [](Call& c) { return upload_assets_folder(c.app(), c.str("project")); });
    r.add("backup_preflight", [](Call&) { return backup_preflight(); });
    r.add("backup_download", [](Call& c) { return backup_download(c.app(), c.boolean("force"), c.str("filename")); });
    r.add("backup_restore", [](Call& c) { return backup_restore(c.app()); });
    r.add("full_backup_download", [](Call& c) { return full_backup_download(c.app(), c.str("fallbackName")); });
    r.add("full_backup_cancel", [](Call&) -> CommandResult {
        full_backup_cancel_flag().exchange(true);
        return OrderedJson(nullptr);
    });
    r.add("droplet_files", [](Call& c) { return droplet_files(c.str("op"), c.str("query")); });
    r.add("droplet_file_data", [](Call& c) { return droplet_file_data(c.str("path")); });
}

} // namespace qv::transfers

namespace qv {

void register_transfers_commands(CommandRegistry& r) { transfers::register_transfer_commands(r); }

} // namespace qv
