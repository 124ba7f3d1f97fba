// Platform backups: preflight, the archive streamed to a chosen file with progress, restore
// from a chosen archive streamed from disk, and the full backup into a chosen folder.
#include "core/fs.hpp"
#include "shell/api.hpp"
#include "shell/config.hpp"
#include "shell/pending_ops.hpp"
#include "transfers/common.hpp"
#include "transfers/names.hpp"
#include "transfers/stream.hpp"
#include "transfers/transfers.hpp"

namespace qv::transfers {
namespace {

    // The platform reads restore bodies in small pieces; the file is read the same way.
    constexpr std::size_t kRestorePiece = 4096;

    std::vector<FileFilter> archive_filter(const char* label) { return { { label, { "*.gz", "*.tar.gz" } } }; }

    fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

    // A new temporary file beside `target`, named after it with its extension replaced by
    // "part" and a random tag, so it never is a file the person already has. A failure names
    // the temporary name without its tag.
    // The journal names it first, so that a process that dies before it is moved into place or
    // removed leaves it to the next start to remove.
    Result<os::PartFile> create_part_beside(const fs::path& target, PendingOp& journal)
    {
        const std::string name = part_name(target.filename().native());
        journal.note_part_files(folder_of(target).native(), name.substr(0, name.size() - 5));
        auto created = os::PartFile::create_in(folder_of(target), name);
        if (!created)
            return fail("create " + path_to_utf8(folder_of(target) / name) + ": " + created.error().message);
        journal.note_partial(folder_of(target).native(), created->path().filename().native());
        return created;
    }

    void emit_backup_progress(App& app, std::uint64_t received, std::uint64_t total)
    {
        app.emit(
            "backup-progress", OrderedJson { { "phase", "download" }, { "received", received }, { "total", total } });
    }

    void emit_full_progress(App& app, std::uint64_t received, std::uint64_t total, const std::string& path)
    {
        app.emit(
            "full-backup-progress", OrderedJson { { "received", received }, { "total", total }, { "path", path } });
    }

    std::string incomplete_text(std::uint64_t received, std::uint64_t total)
    {
        return "incomplete: " + std::to_string(received) + " of " + std::to_string(total)
            + " bytes arrived \u2014 nothing was kept, start it again";
    }

} // namespace

std::atomic<bool>& full_backup_cancel_flag()
{
    static std::atomic<bool> flag { false };
    return flag;
}

Result<OrderedJson> backup_preflight(const TransferTiming& timing)
{
    HttpRequest request = TRY(PlatformClient::request("GET", "/api/backup/preflight"));
    request.timeout = timing.backup_preflight;
    request.accept_body_error = true;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    return answer_json(response);
}

Result<OrderedJson> backup_download(App& app, bool force, const std::string& filename)
{
    auto chosen = TRY(run_dialog<std::string>(app, [&](DesktopServices& d) {
        return d.save_file("Save the Quorvane backup", filename, archive_filter("Gzipped tar archive"));
    }));
    if (!chosen)
        return OrderedJson(nullptr);
    const std::string shown = path_to_utf8(*chosen);
    // A chosen link keeps pointing where it did: the file it names gets the archive.
    auto resolved = os::write_through_links(*chosen);
    if (!resolved)
        return fail("create " + shown + ": " + resolved.error().message);
    const fs::path target = *resolved;

    HttpRequest request
        = TRY(PlatformClient::request("GET", std::string("/api/backup/stream") + (force ? "?force=1" : "")));
    carry_user_agent(request);
    request.timeout = app.timings.get<TransferTiming>().backup_download;
    request.stall_timeout = app.timings.get<TransferTiming>().download_silence;

    PendingOp journal(false); // outlives the partial file
    std::optional<os::PartFile> part;
    std::uint64_t total = 0, received = 0, last = 0;
    StreamHooks hooks;
    hooks.on_head = [&](const HttpResponse& head) -> Result<void> {
        total = declared_length(head);
        part.emplace(TRY(create_part_beside(target, journal)));
        return {};
    };
    hooks.on_chunk = [&](std::string_view chunk) -> Result<void> {
        TRYV(part->write(chunk));
        received += chunk.size();
        if (received - last >= kBackupProgressStep) {
            last = received;
            emit_backup_progress(app, received, total);
        }
        return {};
    };
    StreamedAnswer answer = stream_answer(std::move(request), hooks);
    // Nothing of a failed transfer is kept: its temporary name is its own and would only pile up.
    if (!answer.ok() && part)
        part->discard();
    if (answer.stopped)
        return tl::unexpected(*answer.stopped);
    if (answer.head_seen && !answer.response.ok())
        return fail(api_error_text(answer.response));
    if (answer.transport)
        return tl::unexpected(*answer.transport);
    if (!part)
        part.emplace(TRY(create_part_beside(target, journal)));
    // A body shorter than it declared is a broken transfer, never a saved backup.
    if (total != 0 && received < total) {
        part->discard();
        return fail(incomplete_text(received, total));
    }
    TRYV(part->close());
    // A complete archive that cannot take its final name stays under its temporary one.
    if (auto moved = part->move_to(target); !moved)
        return fail("finalize " + shown + ": " + moved.error().message);
    emit_backup_progress(app, received, received);
    return OrderedJson(shown);
}

Result<OrderedJson> backup_restore(App& app)
{
    auto chosen = TRY(run_dialog<std::string>(app, [&](DesktopServices& d) {
        return d.pick_file("Choose the backup archive to restore", archive_filter("Backup archive"));
    }));
    if (!chosen)
        return OrderedJson(nullptr);
    const std::string shown = to_valid_utf8(*chosen);
    std::error_code ec;
    const std::uint64_t length = fs::file_size(*chosen, ec);
    if (ec)
        return fail("read " + shown + ": " + os_error_text(ec.value()));

    HttpRequest request = TRY(PlatformClient::request("POST", "/api/backup/restore?confirm=RESTORE"));
    auto reader = os::FileReader::open(*chosen);
    if (!reader)
        return fail("open " + shown + ": " + reader.error().message);
    carry_user_agent(request);
    request.headers.emplace_back("Content-Type", "application/gzip");
    // Content-Length goes out from the source's size, the length read above.
    BodySource source = file_source(*reader, kRestorePiece);
    source.size = length;
    request.body_source = std::move(source);
    request.stall_timeout = app.timings.get<TransferTiming>().restore_silence;
    request.accept_body_error = true;
    auto response = http_send(request);
    if (auto error = (*reader)->read_error())
        return fail("read " + shown + ": " + *error);
    if (!response)
        return tl::unexpected(response.error());
    if (!response->ok())
        return fail(api_error_text(*response));
    return answer_json(*response);
}

Result<OrderedJson> full_backup_download(App& app, const std::string& fallback_name)
{
    auto folder = TRY(run_dialog<std::string>(
        app, [&](DesktopServices& d) { return d.pick_folder("Choose a folder for the full backup"); }));
    if (!folder)
        return OrderedJson(nullptr);
    auto& cancel = full_backup_cancel_flag();
    cancel.exchange(false);

    const Config config = load_config();
    HttpRequest request = TRY(PlatformClient::request("GET", "/api/agent/full-backup"));
    carry_user_agent(request);
    request.timeout = app.timings.get<TransferTiming>().full_backup;
    request.stall_timeout = app.timings.get<TransferTiming>().download_silence;

    PendingOp journal(false); // outlives the partial file
    std::optional<os::PartFile> part;
    fs::path final_path;
    std::string shown;
    std::uint64_t total = 0, received = 0, last = 0;
    const auto cancel_error = [&]() -> Result<void> {
        if (cancel.load()) {
            return fail("cancelled \u2014 the partial file was removed");
        }
        return {};
    };
    StreamHooks hooks;
    hooks.on_head = [&](const HttpResponse& head) -> Result<void> {
        total = declared_length(head);
        std::optional<std::string> name;
        if (auto disposition = head.header("content-disposition"); disposition && is_visible_ascii(*disposition))
            name = content_disposition_filename(*disposition);
        if (!name) {
            // The page's fallback is outside text too: only its plain file name is used.
            name = plain_file_name(fallback_name);
            if (!name)
                return fail(fallback_name + " is not a file name");
        }
        final_path = fs::path(*folder) / *name;
        shown = path_to_utf8(final_path);
        part.emplace(TRY(create_part_beside(final_path, journal)));
        emit_full_progress(app, 0, total, shown);
        return cancel_error();
    };
    hooks.on_chunk = [&](std::string_view chunk) -> Result<void> {
        if (auto w = part->write(chunk); !w)
            return fail("writing " + path_to_utf8(part->path()) + ": " + w.error().message);
        received += chunk.size();
        if (received - last >= kFullBackupProgressStep) {
            last = received;
            emit_full_progress(app, received, total, shown);
        }
        // Looked at before each wait for the next chunk.
        return cancel_error();
    };
    // Also while a wait drags on: a stalled stream can still be cancelled.
    hooks.check = cancel_error;
    StreamedAnswer answer = stream_answer(std::move(request), hooks);
    if (!answer.ok() && part)
        part->discard();
    if (answer.stopped)
        return tl::unexpected(*answer.stopped);
    if (!answer.head_seen && answer.transport->is(ErrorCode::TimedOut))
        return tl::unexpected(*answer.transport); // it was reached: it did not answer in time
    if (!answer.head_seen)
        return fail("could not reach " + config.base_url + ": " + answer.transport->message);
    if (!answer.response.ok())
        return fail(api_error_text(answer.response));
    if (answer.transport)
        return fail("the download stopped after " + std::to_string(received) + " bytes: " + answer.transport->message
            + " \u2014 nothing was kept, start it again");
    if (!part)
        return fail(kBodyErrorText);
    if (total != 0 && received < total) {
        part->discard();
        return fail(incomplete_text(received, total));
    }
    TRYV(part->close());
    if (auto moved = part->move_to(final_path); !moved)
        return fail("finalize " + shown + ": " + moved.error().message);
    emit_full_progress(app, received, received, shown);
    OrderedJson out = OrderedJson::object();
    out["path"] = shown;
    out["bytes"] = received;
    return out;
}

} // namespace qv::transfers
