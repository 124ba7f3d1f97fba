// Platform backups, restore and the full backup.
#include "fixture.hpp"

#include <future>
#include <thread>

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

class Backups : public TransferFixture {
protected:
    Response archive(std::string body, std::size_t chunk = 64 * 1024)
    {
        auto r = Response::text(std::move(body), 200, "application/gzip");
        r.chunked = chunk != 0;
        r.chunk_size = chunk;
        return r;
    }
    // An answer that declares its length (Content-Length) and sends it in one piece.
    Response sized(std::string body) { return Response::text(std::move(body), 200, "application/gzip"); }
};

TEST_F(Backups, PreflightPassesTheAnswerOnAndFailsWithTheErrorText)
{
    server.reply("GET", "/api/backup/preflight", Json { { "bytes", 12 }, { "ok", true } });
    auto r = call("backup_preflight");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["bytes"], 12);
    auto req = server.requests().at(0);
    EXPECT_FALSE(req.header("user-agent").has_value());
    EXPECT_EQ(req.header("authorization"), "Bearer " + server.token());
    server.reply("GET", "/api/backup/preflight", Json { { "error", "busy" }, { "blockers", { "a", 1, "b" } } }, 409);
    EXPECT_EQ(error_of("backup_preflight"), "HTTP 409: busy \u2014 a; b");
    server.on("GET", "/api/backup/preflight", [](const Request&) { return Response::text("<html>"); });
    EXPECT_EQ(error_of("backup_preflight"), "error decoding response body");
}

TEST_F(Backups, DownloadStreamsToATemporaryNameWithProgress)
{
    // Chunks arrive in pieces of at most some KiB, so 2.5 MiB gives events after about 1 and
    // 2 MiB, and the final one.
    const std::string body = pattern_bytes(2 * 1048576 + 524288);
    server.on("GET", "/api/backup/stream", [&](const Request&) { return sized(body); });
    const fs::path target = dir / "backup.tar.gz";
    desktop->script_dialog_answer(target.string());
    auto r = call("backup_download", { { "force", false }, { "filename", "quorvane-backup-20260101.tar.gz" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, OrderedJson(target.string()));
    EXPECT_EQ(read_file(target).value_or("?"), body);
    EXPECT_EQ(files_in(dir), std::vector<std::string> { "backup.tar.gz" });
    auto req = server.requests().at(0);
    EXPECT_EQ(req.target, "/api/backup/stream");
    EXPECT_EQ(req.header("user-agent"), "Quorvane/" QV_VERSION);
    auto calls = desktop->calls();
    EXPECT_EQ(calls[0]["title"], "Save the Quorvane backup");
    EXPECT_EQ(calls[0]["suggested"], "quorvane-backup-20260101.tar.gz");
    EXPECT_EQ(calls[0]["filters"], Json::parse(R"([{"name":"Gzipped tar archive","patterns":["*.gz","*.tar.gz"]}])"));
    auto progress = events_named("backup-progress");
    ASSERT_EQ(progress.size(), 3u);
    const std::uint64_t total = body.size();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(progress[i].second["phase"], "download");
        EXPECT_EQ(progress[i].second["total"], total);
        EXPECT_GE(progress[i].second["received"].get<std::uint64_t>(), (i + 1) * 1048576);
    }
    EXPECT_EQ(progress[2].second, (Json { { "phase", "download" }, { "received", total }, { "total", total } }));

    // force adds exactly ?force=1; an answer without a length reports total 0 until the end.
    server.clear_requests();
    events.clear();
    server.on("GET", "/api/backup/stream", [&](const Request&) { return archive(body); });
    desktop->script_dialog_answer((dir / "latest").string());
    ASSERT_TRUE(call("backup_download", { { "force", true }, { "filename", "x.tar.gz" } }));
    EXPECT_EQ(server.requests().at(0).target, "/api/backup/stream?force=1");
    progress = events_named("backup-progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].second["total"], 0);
    EXPECT_EQ(progress[2].second["total"], total);
    EXPECT_EQ(read_file(dir / "latest").value_or("?"), body);
}

TEST_F(Backups, SmallAndExactMebibyteBodiesGiveTheSpecifiedEvents)
{
    struct Case {
        std::size_t size;
        std::size_t events;
    } cases[] = { { 1000, 1 }, { 1048576, 2 }, { 0, 1 } };
    for (const auto& c : cases) {
        events.clear();
        const std::string body = pattern_bytes(c.size);
        server.on("GET", "/api/backup/stream", [&](const Request&) { return archive(body, 1048576); });
        desktop->script_dialog_answer((dir / "b.tar.gz").string());
        ASSERT_TRUE(call("backup_download", { { "force", false }, { "filename", "b.tar.gz" } }));
        EXPECT_EQ(events_named("backup-progress").size(), c.events) << c.size;
    }
}

TEST_F(Backups, ShortBodyIsAFailureNotASavedBackup)
{
    server.on("GET", "/api/backup/stream", [](const Request&) {
        auto r = Response::text(pattern_bytes(3'000'000), 200, "application/gzip");
        r.cut_after = 1'500'000;
        return r;
    });
    const fs::path target = dir / "b.tar.gz";
    desktop->script_dialog_answer(target.string());
    EXPECT_EQ(error_of("backup_download", { { "force", false }, { "filename", "b.tar.gz" } }),
        "request or response body error");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Backups, DownloadFailuresAndCancel)
{
    desktop->script_dialog_answer(std::nullopt);
    auto r = call("backup_download", { { "force", false }, { "filename", "b.tar.gz" } });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(server.requests().empty());

    server.reply("GET", "/api/backup/stream", Json { { "error", "no backup yet" } }, 404);
    desktop->script_dialog_answer((dir / "b.tar.gz").string());
    EXPECT_EQ(
        error_of("backup_download", { { "force", false }, { "filename", "b.tar.gz" } }), "HTTP 404: no backup yet");
    server.on("GET", "/api/backup/stream", [](const Request&) { return Response::text("x"); });
    desktop->script_dialog_answer((dir / "nowhere" / "b.tar.gz").string());
    EXPECT_EQ(error_of("backup_download", { { "force", false }, { "filename", "b.tar.gz" } }),
        "create " + (dir / "nowhere" / "b.tar.part").string() + ": No such file or directory (os error 2)");
    // A folder in the way of the final name: the complete archive stays under the temporary one.
    fs::create_directories(dir / "taken.tar.gz" / "inside");
    desktop->script_dialog_answer((dir / "taken.tar.gz").string());
    auto failed = error_of("backup_download", { { "force", false }, { "filename", "b.tar.gz" } });
    EXPECT_TRUE(failed.starts_with("finalize " + (dir / "taken.tar.gz").string() + ": ")) << failed;
    auto kept = temporary_files(dir, "taken.tar");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]).value_or("?"), "x");
    EXPECT_EQ(files_in(dir).size(), 2u);
}

TEST_F(Backups, RestoreStreamsTheChosenArchive)
{
    server.on("POST", "/api/backup/restore", [](const Request& r) {
        return Response::json({ { "restored", r.body.size() }, { "type", r.header("content-type").value_or("") },
            { "length", r.header("content-length").value_or("") } });
    });
    const std::string body = pattern_bytes(300'000);
    write(dir / "a.tar.gz", body);
    write(dir / "empty.tar.gz", "");
    struct Case {
        std::string file;
        std::size_t size;
    } cases[] = { { "a.tar.gz", body.size() }, { "empty.tar.gz", 0 } };
    for (const auto& c : cases) {
        server.clear_requests();
        desktop->script_dialog_answer((dir / c.file).string());
        auto r = call("backup_restore");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["restored"], c.size);
        EXPECT_EQ((*r)["type"], "application/gzip");
        EXPECT_EQ((*r)["length"], std::to_string(c.size));
        auto req = server.requests().at(0);
        EXPECT_EQ(req.target, "/api/backup/restore?confirm=RESTORE");
        EXPECT_EQ(req.header("user-agent"), "Quorvane/" QV_VERSION);
        EXPECT_EQ(req.body, c.size ? body : "");
    }
    auto calls = desktop->calls();
    EXPECT_EQ(calls[0]["call"], "pick_file");
    EXPECT_EQ(calls[0]["title"], "Choose the backup archive to restore");
    EXPECT_EQ(calls[0]["filters"], Json::parse(R"([{"name":"Backup archive","patterns":["*.gz","*.tar.gz"]}])"));

    desktop->script_dialog_answer((dir / "gone.tar.gz").string());
    EXPECT_EQ(error_of("backup_restore"),
        "read " + (dir / "gone.tar.gz").string() + ": No such file or directory (os error 2)");
    server.on("POST", "/api/backup/restore", [](const Request&) { return Response::text("ok"); });
    desktop->script_dialog_answer((dir / "a.tar.gz").string());
    EXPECT_EQ(error_of("backup_restore"), "error decoding response body");
    server.reply("POST", "/api/backup/restore", Json { { "error", "wrong archive" } }, 422);
    desktop->script_dialog_answer((dir / "a.tar.gz").string());
    EXPECT_EQ(error_of("backup_restore"), "HTTP 422: wrong archive");
    EXPECT_TRUE(call("backup_restore")->is_null()); // cancelled
}

class FullBackup : public Backups { };

TEST_F(FullBackup, SavesUnderTheNameTheAnswerProposes)
{
    const std::string body = pattern_bytes(9 * 1048576 + 3);
    struct Case {
        std::optional<std::string> disposition;
        std::string fallback;
        std::string saved_as;
    } cases[] = {
        { "attachment; filename=\"full.tar.gz\"", "fb.tar.gz", "full.tar.gz" },
        { "attachment; filename*=UTF-8''a%20b.tar.gz", "fb.tar.gz", "a%20b.tar.gz" },
        { "attachment; filename=\"../../escape.tar.gz\"", "fb.tar.gz", "fb.tar.gz" },
        { "attachment; filename=caf\xC3\xA9.tar.gz", "fb.tar.gz", "fb.tar.gz" },
        { std::nullopt, "../../tembrix-backup-1.tar.gz", "tembrix-backup-1.tar.gz" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved_as);
        events.clear();
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        server.on("GET", "/api/agent/full-backup", [&](const Request&) {
            auto r = sized(body);
            if (c.disposition)
                r.headers.emplace_back("Content-Disposition", *c.disposition);
            return r;
        });
        desktop->script_dialog_answer((dir / "out").string());
        auto r = call("full_backup_download", { { "fallbackName", c.fallback } });
        ASSERT_TRUE(r) << r.error().message;
        const std::string final_path = (dir / "out" / c.saved_as).string();
        EXPECT_EQ(r->dump(), OrderedJson({ { "path", final_path }, { "bytes", body.size() } }).dump());
        EXPECT_EQ(files_in(dir / "out"), std::vector<std::string> { c.saved_as });
        EXPECT_EQ(read_file(final_path).value_or("?"), body);
        auto progress = events_named("full-backup-progress");
        ASSERT_EQ(progress.size(), 4u); // 0, 4 MiB, 8 MiB, the end
        EXPECT_EQ(progress[0].second, (Json { { "received", 0 }, { "total", body.size() }, { "path", final_path } }));
        EXPECT_GE(progress[1].second["received"].get<std::uint64_t>(), 4u * 1048576);
        EXPECT_EQ(progress[3].second,
            (Json { { "received", body.size() }, { "total", body.size() }, { "path", final_path } }));
    }
    auto req = server.requests().at(0);
    EXPECT_EQ(req.header("user-agent"), "Quorvane/" QV_VERSION);
    EXPECT_EQ(desktop->calls()[0]["title"], "Choose a folder for the full backup");
}

TEST_F(FullBackup, SmallOrUndeclaredBodiesGiveTwoEvents)
{
    server.on("GET", "/api/agent/full-backup", [&](const Request&) { return archive(pattern_bytes(1000)); });
    desktop->script_dialog_answer(dir.string());
    ASSERT_TRUE(call("full_backup_download", { { "fallbackName", "f.tar.gz" } }));
    auto progress = events_named("full-backup-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].second["total"], 0);
    EXPECT_EQ(progress[1].second["total"], 1000);
}

TEST_F(FullBackup, FailuresRemoveThePartialFile)
{
    struct Case {
        std::function<Response()> response;
        std::string error;
    } cases[] = {
        { [] {
             auto r = Response::text(pattern_bytes(6'000'000), 200, "application/gzip");
             r.cut_after = 5'000'000;
             return r;
         },
            "the download stopped after 5000000 bytes: request or response body error \u2014 nothing was kept, "
            "start it again" },
        { [] {
             return Response::json({ { "error", "not on this plan" } }, 403);
         },
            "HTTP 403: not on this plan" },
        { [] { return Response::text("gateway down", 502); }, "HTTP 502: gateway down" },
    };
    for (const auto& c : cases) {
        server.on("GET", "/api/agent/full-backup", [&](const Request&) { return c.response(); });
        desktop->script_dialog_answer(dir.string());
        EXPECT_EQ(error_of("full_backup_download", { { "fallbackName", "f.tar.gz" } }), c.error);
        EXPECT_TRUE(files_in(dir).empty());
    }
    // Nobody listening.
    Config cfg = load_config();
    fake::FakePlatform gone;
    const std::string url = gone.base_url();
    gone.stop();
    cfg.base_url = url;
    ASSERT_TRUE(save_config(cfg));
    desktop->script_dialog_answer(dir.string());
    EXPECT_EQ(error_of("full_backup_download", { { "fallbackName", "f.tar.gz" } }),
        "could not reach " + url + ": error sending request for url (" + url + "/api/agent/full-backup)");
}

// The whole-exchange limit bounds the wait for the answer to begin; once the body comes, the
// silence limit ends a stall.
TEST_F(FullBackup, StalledStreamFailsAtTheTimeLimitAndKeepsNothing)
{
    app.timings.get<transfers::TransferTiming>().full_backup = std::chrono::milliseconds(800);
    app.timings.get<transfers::TransferTiming>().download_silence = std::chrono::milliseconds(800);
    server.on("GET", "/api/agent/full-backup", [&](const Request&) {
        auto r = archive(pattern_bytes(200'000), 100'000);
        r.chunk_delay = std::chrono::milliseconds(10'000);
        return r;
    });
    desktop->script_dialog_answer(dir.string());
    EXPECT_EQ(error_of("full_backup_download", { { "fallbackName", "f.tar.gz" } }),
        "the download stopped after 100000 bytes: the platform stopped sending for 0.8 seconds (" + server.base_url()
            + "/api/agent/full-backup) \u2014 nothing was kept, start it again");
    EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(FullBackup, CancelMidStreamRemovesThePartialFile)
{
    server.on("GET", "/api/agent/full-backup", [&](const Request&) {
        auto r = archive(pattern_bytes(400'000), 100'000);
        r.chunk_delay = std::chrono::milliseconds(30'000); // stalls after the first chunk
        return r;
    });
    desktop->script_dialog_answer(dir.string());
    auto pending = std::async(std::launch::async, [&] {
        return call("full_backup_download", { { "fallbackName", "f.tar.gz" } });
    });
    // Wait until the temporary file holds the first chunk, then cancel during the stall.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        auto parts = temporary_files(dir, "f.tar");
        std::error_code ec;
        if (parts.size() == 1 && fs::file_size(parts[0], ec) == 100'000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(call("full_backup_cancel"));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cancelled \u2014 the partial file was removed");
    EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(FullBackup, CancelWhileWaitingForTheAnswerTakesEffectBeforeTheFirstChunk)
{
    server.on("GET", "/api/agent/full-backup", [&](const Request&) {
        auto r = archive(pattern_bytes(1000));
        r.delay = std::chrono::milliseconds(700);
        return r;
    });
    desktop->script_dialog_answer(dir.string());
    auto pending = std::async(std::launch::async, [&] {
        return call("full_backup_download", { { "fallbackName", "f.tar.gz" } });
    });
    ASSERT_TRUE(server.wait_for_requests("/api/agent/full-backup", 1));
    ASSERT_TRUE(call("full_backup_cancel"));
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cancelled \u2014 the partial file was removed");
    EXPECT_TRUE(files_in(dir).empty());
    auto progress = events_named("full-backup-progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].second["received"], 0);
}

TEST_F(FullBackup, CancelBeforeTheFolderIsChosenIsClearedAndAfterTheEndChangesNothing)
{
    server.on("GET", "/api/agent/full-backup", [&](const Request&) { return archive(pattern_bytes(1000)); });
    // A cancelled dialog leaves a pending cancel in place; choosing a folder clears it.
    ASSERT_TRUE(call("full_backup_cancel"));
    EXPECT_TRUE(call("full_backup_download", { { "fallbackName", "f.tar.gz" } })->is_null());
    EXPECT_TRUE(transfers::full_backup_cancel_flag().load());
    desktop->script_dialog_answer(dir.string());
    ASSERT_TRUE(call("full_backup_download", { { "fallbackName", "f.tar.gz" } }));
    EXPECT_EQ(files_in(dir), std::vector<std::string> { "f.tar.gz" });
    ASSERT_TRUE(call("full_backup_cancel"));
    EXPECT_TRUE(transfers::full_backup_cancel_flag().load());
}

TEST_F(FullBackup, NoTokenFailsAfterTheDialog)
{
    ASSERT_TRUE(delete_api_token());
    desktop->script_dialog_answer(dir.string());
    EXPECT_EQ(error_of("full_backup_download", { { "fallbackName", "f.tar.gz" } }), "not authenticated");
    EXPECT_EQ(desktop->calls().size(), 1u);
}

TEST_F(FullBackup, AFileOfTheUsualTemporaryNameIsLeftAlone)
{
    write(dir / "full.tar.part", "the person's own file");
    server.on("GET", "/api/agent/full-backup", [&](const Request&) {
        auto r = sized(pattern_bytes(1000));
        r.headers.emplace_back("Content-Disposition", "attachment; filename=\"full.tar.gz\"");
        return r;
    });
    desktop->script_dialog_answer(dir.string());
    auto r = call("full_backup_download", { { "fallbackName", "f.tar.gz" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_file(dir / "full.tar.gz").value_or("?"), pattern_bytes(1000));
    EXPECT_EQ(read_file(dir / "full.tar.part").value_or("?"), "the person's own file");
    EXPECT_EQ(files_in(dir), (std::vector<std::string> { "full.tar.gz", "full.tar.part" }));
}

} // namespace
