// Project files and assets, asset uploads, platform backups, the full backup and the remote
// machine's files: the command bodies and the values they share.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/call.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {
struct App;
class CommandRegistry;
} // namespace qv

namespace qv::transfers {

// Time limits of the requests, each covering the whole exchange. Held by the App (app.timings);
// tests shorten them.
struct TransferTiming {
    std::chrono::milliseconds file_download { 300'000 };
    std::chrono::milliseconds zip_download { 600'000 };
    std::chrono::milliseconds backup_preflight { 60'000 };
    std::chrono::milliseconds backup_download { 14'400'000 };
    std::chrono::milliseconds full_backup { 43'200'000 };
    std::chrono::milliseconds droplet_files { 20'000 };
    std::chrono::milliseconds droplet_raw { 30'000 };
    std::chrono::milliseconds listing { 60'000 }; // list_files, list_assets
    // Uploads and restores send bodies of any size over links of any speed, so their limit is
    // on silence: nothing sent or received for this long, mostly the wait for the answer once
    // the body went out.
    std::chrono::milliseconds upload_silence { 120'000 };
    std::chrono::milliseconds restore_silence { 600'000 };
    // Downloads keep their whole limit, which allows hours, and also end after this long below
    // the client's slowest pace (shell/http.hpp's kMinTransferRate), silence included.
    std::chrono::milliseconds download_silence { 300'000 };
};

// Progress events are thinned by bytes received.
inline constexpr std::uint64_t kBackupProgressStep = 1'048'576;
inline constexpr std::uint64_t kFullBackupProgressStep = 4'194'304;
// Previews of remote files.
inline constexpr std::uint64_t kMaxPreviewBytes = 8'388'608;
// Drops and folders.
inline constexpr std::uint64_t kMaxUploadBytes = 10'485'760;
inline constexpr std::size_t kMaxUploadFiles = 300;
inline constexpr std::size_t kUploadBatch = 15;

// Set by full_backup_cancel, cleared when a full backup's folder has been chosen.
std::atomic<bool>& full_backup_cancel_flag();

// Listings and downloads of project files and assets.
Result<OrderedJson> list_tree(
    const std::string& project, const std::optional<std::string>& path, bool assets, const TransferTiming& timing);
enum class DownloadKind { File, Asset, FilesZip, AssetZip };
Result<OrderedJson> download_to_chosen_file(
    App& app, DownloadKind kind, const std::string& project, const std::string& item);
// The name the save dialog proposes.
std::string proposed_download_name(DownloadKind kind, const std::string& project, const std::string& item);
// The request path (query included).
std::string download_path(DownloadKind kind, const std::string& project, const std::string& item);

// Uploads into the project's asset folder.
struct UploadItem {
    std::string path; // on this machine
    std::string name; // under which it is sent
};
struct UploadSet {
    std::vector<UploadItem> items;
    std::vector<std::string> refused; // upload names refused here (empty or too large)
};
// Walks a folder depth-first into `set`; fails with the system's text or `too_many`.
Result<void> walk_asset_folder(
    const std::string& root, const std::string& prefix, UploadSet& set, const std::string& too_many);
// Collects a drop of files and folders as the page sent their paths.
Result<UploadSet> collect_drop(const std::vector<std::string>& paths);
Result<OrderedJson> upload_asset_batches(const std::string& project, const UploadSet& set, const TransferTiming& timing);
Result<OrderedJson> upload_assets(App& app, const std::string& project);
Result<OrderedJson> upload_asset_paths(
    const std::string& project, const std::vector<std::string>& paths, const TransferTiming& timing);
Result<OrderedJson> upload_assets_folder(App& app, const std::string& project);

// Platform backups.
Result<OrderedJson> backup_preflight(const TransferTiming& timing);
Result<OrderedJson> backup_download(App& app, bool force, const std::string& filename);
Result<OrderedJson> backup_restore(App& app);
Result<OrderedJson> full_backup_download(App& app, const std::string& fallback_name);

// The remote machine's files.
Result<OrderedJson> droplet_files(const std::string& op, const std::string& query, const TransferTiming& timing);
Result<OrderedJson> droplet_file_data(const std::string& path, const TransferTiming& timing);

void register_transfer_commands(CommandRegistry& registry);

} // namespace qv::transfers
