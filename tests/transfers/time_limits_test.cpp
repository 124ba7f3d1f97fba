// Every platform request of the transfers ends on its own when the platform falls silent.
#include "fixture.hpp"

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

class TimeLimits : public TransferFixture { };

TEST_F(TimeLimits, ASilentPlatformIsGivenUpOn)
{
    auto& timing = app.timings.get<transfers::TransferTiming>();
    timing.listing = std::chrono::milliseconds(300);
    timing.upload_silence = std::chrono::milliseconds(300);
    timing.restore_silence = std::chrono::milliseconds(300);
    write(dir / "a.png", "picture");
    write(dir / "b.tar.gz", std::string(200'000, 'z'));
    const auto never = [](const Request&) {
        Response r;
        r.hang = true;
        return r;
    };
    const std::string base = server.base_url();
    struct Case {
        const char* command;
        Json args;
        const char* method;
        std::string route;
        std::optional<std::string> dialog;
    };
    const Case cases[] = {
        { "list_files", { { "project", "demo" } }, "GET", "/api/projects/demo/files", std::nullopt },
        { "list_assets", { { "project", "demo" }, { "path", "img" } }, "GET", "/api/projects/demo/assets",
            std::nullopt },
        // The body goes out in full; then no answer comes.
        { "upload_asset_paths", { { "project", "demo" }, { "paths", { (dir / "a.png").string() } } }, "POST",
            "/api/projects/demo/assets", std::nullopt },
        { "backup_restore", Json::object(), "POST", "/api/backup/restore", (dir / "b.tar.gz").string() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        server.on(c.method, c.route, never);
        server.clear_requests();
        if (c.dialog)
            desktop->script_dialog_answer(*c.dialog);
        auto error = test::error_text(call_ending(c.command, c.args));
        EXPECT_TRUE(error.starts_with("the platform did not answer within 0.3 seconds (" + base + c.route)) << error;
        ASSERT_EQ(server.requests().size(), 1u);
    }
    EXPECT_EQ(server.requests().back().body.size(), 200'000u);
}

} // namespace

// A platform that drips its answer, a few bytes at a time and never silent for long, holds no
// stream past its silence limit: below the client's slowest pace counts as silence. Nothing of a
// dripped download is kept.
TEST_F(TimeLimits, ADrippingStreamEndsAtItsSilenceLimit)
{
    auto& timing = app.timings.get<transfers::TransferTiming>();
    // Long enough for the answer's head to come in time on a busy machine.
    timing.download_silence = timing.upload_silence = timing.restore_silence = std::chrono::milliseconds(1500);
    write(dir / "a.png", "picture");
    write(dir / "b.tar.gz", std::string(200'000, 'z'));
    fs::create_directories(dir / "out");
    const auto drip = [](const Request&) { return Response::endless("0123456789", std::chrono::milliseconds(100)); };
    struct Case {
        const char* command;
        Json args;
        const char* method;
        std::string route;
        std::string dialog;
        std::string error; // the start of the error text
    };
    const std::string body_error = "the platform sent less than 1 KiB a second for 1.5 seconds (";
    const Case cases[] = {
        { "download_file", { { "project", "demo" }, { "filename", "a.txt" } }, "GET", "/api/projects/demo/files/a.txt",
            (dir / "out" / "a.txt").string(), body_error },
        { "download_files_zip", { { "project", "demo" }, { "path", "" } }, "GET", "/api/projects/demo/files-zip",
            (dir / "out" / "demo.zip").string(), body_error },
        { "backup_download", { { "force", false }, { "filename", "b.tar.gz" } }, "GET", "/api/backup/stream",
            (dir / "out" / "b.tar.gz").string(), body_error },
        { "full_backup_download", { { "fallbackName", "full.tar.gz" } }, "GET", "/api/agent/full-backup",
            (dir / "out").string(), "the download stopped after " },
        // The body goes out in full; then the answer drips.
        { "upload_asset_paths", { { "project", "demo" }, { "paths", { (dir / "a.png").string() } } }, "POST",
            "/api/projects/demo/assets", "", body_error },
        { "backup_restore", Json::object(), "POST", "/api/backup/restore", (dir / "b.tar.gz").string(), body_error },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        server.on(c.method, c.route, drip);
        if (!c.dialog.empty())
            desktop->script_dialog_answer(c.dialog);
        auto error = test::error_text(call_ending(c.command, c.args));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_NE(error.find(body_error), std::string::npos) << error;
    }
    EXPECT_TRUE(files_in(dir / "out").empty());
}

// A backup the platform prepares for longer than the silence limit is waited for up to its own
// whole-exchange limit; a platform that has not begun to answer by then is said not to have
// answered (it was reached), and a download that keeps moving is never ended by the limit on
// its start.
TEST_F(TimeLimits, TheWaitForABackupToStartIsBoundByItsOwnLimit)
{
    auto& timing = app.timings.get<transfers::TransferTiming>();
    timing.download_silence = std::chrono::milliseconds(1000);
    fs::create_directories(dir / "out");
    const std::string body = pattern_bytes(50'000);
    const auto prepares = [&](const Request&) {
        auto r = Response::text(body, 200, "application/gzip");
        r.headers.emplace_back("Content-Disposition", "attachment; filename=\"full.tar.gz\"");
        r.delay = std::chrono::milliseconds(2500); // well past the silence limit
        return r;
    };
    const auto steady = [&](const Request&) {
        auto r = Response::text(body, 200, "application/gzip");
        r.headers.emplace_back("Content-Disposition", "attachment; filename=\"full.tar.gz\"");
        r.chunked = true;
        r.chunk_size = 2'000;
        r.chunk_delay = std::chrono::milliseconds(100); // 20 kB a second for 2.5 s
        return r;
    };
    const auto never = [](const Request&) {
        Response r;
        r.hang = true;
        return r;
    };
    struct Case {
        const char* command;
        Json args;
        std::string route;
        std::string saved; // the file under out/, or empty: it fails
        std::chrono::milliseconds limit; // its whole-exchange limit
        std::function<Response(const Request&)> answer;
        std::string error;
    };
    const std::string base = server.base_url();
    const Json backup = { { "force", false }, { "filename", "b.tar.gz" } };
    const Json full = { { "fallbackName", "f.tar.gz" } };
    const Case cases[] = {
        { "backup_download", backup, "/api/backup/stream", "b.tar.gz", std::chrono::seconds(10), prepares, "" },
        { "full_backup_download", full, "/api/agent/full-backup", "full.tar.gz", std::chrono::seconds(10), prepares,
            "" },
        { "backup_download", backup, "/api/backup/stream", "b.tar.gz", std::chrono::milliseconds(1000), steady, "" },
        { "full_backup_download", full, "/api/agent/full-backup", "full.tar.gz", std::chrono::milliseconds(1000),
            steady, "" },
        { "backup_download", backup, "/api/backup/stream", "", std::chrono::milliseconds(300), never,
            "the platform did not answer within 0.3 seconds (" + base + "/api/backup/stream)" },
        { "full_backup_download", full, "/api/agent/full-backup", "", std::chrono::milliseconds(300), never,
            "the platform did not answer within 0.3 seconds (" + base + "/api/agent/full-backup)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.limit.count()) + " ms");
        timing.backup_download = timing.full_backup = c.limit;
        server.on("GET", c.route, c.answer);
        const fs::path target = dir / "out" / c.saved;
        desktop->script_dialog_answer(
            std::string(c.command) == "backup_download" ? target.string() : (dir / "out").string());
        auto result = call_ending(c.command, c.args);
        if (c.saved.empty()) {
            EXPECT_EQ(test::error_text(result), c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(read_file(target).value_or(""), body);
            fs::remove(target);
        }
        EXPECT_TRUE(files_in(dir / "out").empty());
    }
}
