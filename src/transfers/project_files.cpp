// Listings of a project's files and assets, and downloads of one file or a folder as ZIP to a
// place the person chooses.
#include "core/fs.hpp"
#include "shell/api.hpp"
#include "shell/pending_ops.hpp"
#include "transfers/common.hpp"
#include "transfers/names.hpp"
#include "transfers/stream.hpp"
#include "transfers/transfers.hpp"

namespace qv::transfers {
namespace {

    bool is_zip(DownloadKind kind) { return kind == DownloadKind::FilesZip || kind == DownloadKind::AssetZip; }

    const char* dialog_title(DownloadKind kind)
    {
        switch (kind) {
        case DownloadKind::File:
            return "Save file";
        case DownloadKind::Asset:
            return "Save asset";
        default:
            return "Save folder as zip";
        }
    }

    // The body's `error` string when it is a JSON object holding one, else the whole text.
    std::string plain_error_text(const HttpResponse& response)
    {
        std::string text = response.body_error ? std::string() : decode_body_text(response);
        if (auto parsed = parse_json_strict(text); parsed && parsed->is_object()) {
            auto it = parsed->find("error");
            if (it != parsed->end() && it->is_string())
                return it->get<std::string>();
        }
        return text;
    }

} // namespace

Result<OrderedJson> list_tree(
    const std::string& project, const std::optional<std::string>& path, bool assets, const TransferTiming& timing)
{
    std::string request = "/api/projects/" + path_segment(project) + (assets ? "/assets" : "/files");
    if (path && !path->empty())
        request += "?path=" + url_encode(*path);
    return PlatformClient().fetch_json("GET", request, std::nullopt, timing.listing);
}

std::string proposed_download_name(DownloadKind kind, const std::string& project, const std::string& item)
{
    std::string last = last_piece(item);
    if (!is_zip(kind))
        return last;
    if (!last.empty())
        return last + ".zip";
    return project + (kind == DownloadKind::FilesZip ? "-files.zip" : "-assets.zip");
}

std::string download_path(DownloadKind kind, const std::string& project, const std::string& item)
{
    std::string base = "/api/projects/" + path_segment(project);
    switch (kind) {
    case DownloadKind::File:
        return base + "/files/" + path_segments(item);
    case DownloadKind::Asset:
        return base + "/assets/" + path_segments(item);
    case DownloadKind::FilesZip:
    case DownloadKind::AssetZip: {
        std::string out = base + (kind == DownloadKind::FilesZip ? "/files-zip" : "/assets-zip");
        if (!item.empty())
            out += "?path=" + url_encode(item);
        return out;
    }
    }
    return base;
}

Result<OrderedJson> download_to_chosen_file(
    App& app, DownloadKind kind, const std::string& project, const std::string& item)
{
    std::string proposed = proposed_download_name(kind, project, item);
    std::vector<FileFilter> filters;
    if (is_zip(kind))
        filters.push_back({ "Zip archive", { "*.zip" } });
    const char* title = dialog_title(kind);
    auto chosen
        = TRY(run_dialog<std::string>(app, [&](DesktopServices& d) { return d.save_file(title, proposed, filters); }));
    if (!chosen)
        return OrderedJson(false);
    const std::string shown = path_to_utf8(*chosen);
    // A chosen link keeps pointing where it did: the file it names gets the download.
    auto resolved = os::write_through_links(*chosen);
    if (!resolved)
        return fail("write " + shown + ": " + resolved.error().message);
    const fs::path target = *resolved;

    HttpRequest request = TRY(PlatformClient::request("GET", download_path(kind, project, item)));
    const auto& timing = app.timings.get<TransferTiming>();
    request.timeout = is_zip(kind) ? timing.zip_download : timing.file_download;
    request.stall_timeout = timing.download_silence;

    // The body goes to a new temporary file beside the target and replaces it only once
    // complete, so a failed transfer never touches what the person already has there.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string part_name = target.filename().native() + ".part";
    std::optional<os::PartFile> part;
    StreamHooks hooks;
    // Names the partial file until it is moved into place or removed: a process that dies in
    // between leaves it to the next start to remove.
    PendingOp journal(false);
    hooks.on_head = [&](const HttpResponse&) -> Result<void> {
        journal.note_part_files(folder.native(), target.filename().native());
        auto created = os::PartFile::create_in(folder, part_name);
        if (!created)
            return fail("write " + shown + ": " + created.error().message);
        journal.note_partial(folder.native(), created->path().filename().native());
        part.emplace(std::move(*created));
        return {};
    };
    hooks.on_chunk = [&](std::string_view chunk) -> Result<void> {
        if (auto w = part->write(chunk); !w)
            return fail("write " + shown + ": " + w.error().message);
        return {};
    };
    StreamedAnswer answer = stream_answer(std::move(request), hooks);
    if (!answer.ok() && part)
        part->discard();
    if (answer.stopped)
        return tl::unexpected(*answer.stopped);
    if (answer.head_seen && !answer.response.ok())
        return fail("HTTP " + std::to_string(answer.response.status) + ": " + plain_error_text(answer.response));
    if (answer.transport)
        return tl::unexpected(*answer.transport);
    if (!part) {
        // A successful answer always passes through on_head; this keeps the promise anyway.
        journal.note_part_files(folder.native(), target.filename().native());
        auto created = os::PartFile::create_in(folder, part_name);
        if (!created)
            return fail("write " + shown + ": " + created.error().message);
        journal.note_partial(folder.native(), created->path().filename().native());
        part.emplace(std::move(*created));
    }
    if (auto moved = part->move_to(target); !moved) {
        part->discard();
        return fail("write " + shown + ": " + moved.error().message);
    }
    return OrderedJson(true);
}

} // namespace qv::transfers
