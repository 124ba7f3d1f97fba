// The transfer commands attached to their rows of the command table.
#include "shell/app.hpp"
#include "shell/registry.hpp"
#include "transfers/transfers.hpp"

namespace qv::transfers {

void register_transfer_commands(CommandRegistry& r)
{
    r.add<"list_files">([](Call& c, std::string project, std::optional<std::string> path) {
        return list_tree(project, path, false, c.app().timings.get<TransferTiming>());
    });
    r.add<"list_assets">([](Call& c, std::string project, std::optional<std::string> path) {
        return list_tree(project, path, true, c.app().timings.get<TransferTiming>());
    });
    r.add<"download_file">([](Call& c, std::string project, std::string filename) {
        return download_to_chosen_file(c.app(), DownloadKind::File, project, filename);
    });
    r.add<"download_asset">([](Call& c, std::string project, std::string filename) {
        return download_to_chosen_file(c.app(), DownloadKind::Asset, project, filename);
    });
    r.add<"download_files_zip">([](Call& c, std::string project, std::string path) {
        return download_to_chosen_file(c.app(), DownloadKind::FilesZip, project, path);
    });
    r.add<"download_asset_zip">([](Call& c, std::string project, std::string path) {
        return download_to_chosen_file(c.app(), DownloadKind::AssetZip, project, path);
    });
    r.add<"upload_assets">([](Call& c, std::string project) { return upload_assets(c.app(), project); });
    r.add<"upload_asset_paths">([](Call& c, std::string project, std::vector<std::string> paths) {
        return upload_asset_paths(project, paths, c.app().timings.get<TransferTiming>());
    });
    r.add<"upload_assets_folder">([](Call& c, std::string project) { return upload_assets_folder(c.app(), project); });
    r.add<"backup_preflight">([](Call& c) { return backup_preflight(c.app().timings.get<TransferTiming>()); });
    r.add<"backup_download">(
        [](Call& c, bool force, std::string filename) { return backup_download(c.app(), force, filename); });
    r.add<"backup_restore">([](Call& c) { return backup_restore(c.app()); });
    r.add<"full_backup_download">(
        [](Call& c, std::string fallback_name) { return full_backup_download(c.app(), fallback_name); });
    r.add<"full_backup_cancel">([](Call&) -> CommandResult {
        full_backup_cancel_flag().exchange(true);
        return OrderedJson(nullptr);
    });
    r.add<"droplet_files">([](Call& c, std::string op, std::string query) {
        return droplet_files(op, query, c.app().timings.get<TransferTiming>());
    });
    r.add<"droplet_file_data">(
        [](Call& c, std::string path) { return droplet_file_data(path, c.app().timings.get<TransferTiming>()); });
}

} // namespace qv::transfers

namespace qv {

void register_transfers_commands(CommandRegistry& r) { transfers::register_transfer_commands(r); }

} // namespace qv
