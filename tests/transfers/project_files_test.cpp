// Listings and downloads of a project's files and assets.
#include "fixture.hpp"

#include "core/fs.hpp"

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

class ProjectFiles : public TransferFixture { };

TEST_F(ProjectFiles, ListingsSendThePathQueryOnlyWhenGivenAndPassTheAnswerOn)
{
    server.reply("GET", "/api/projects/demo/files", Json { { "entries", Json::array({ "a" }) } });
    server.on("GET", "/api/projects/my%20app/assets", [](const Request&) { return Response::text("not json"); });
    struct Case {
        Json args;
        std::string target;
    } cases[] = {
        { { { "project", "demo" } }, "/api/projects/demo/files" },
        { { { "project", "demo" }, { "path", nullptr } }, "/api/projects/demo/files" },
        { { { "project", "demo" }, { "path", "" } }, "/api/projects/demo/files" },
        { { { "project", "demo" }, { "path", "a/b" } }, "/api/projects/demo/files?path=a%2Fb" },
    };
    for (const auto& c : cases) {
        server.clear_requests();
        auto r = call("list_files", c.args);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, OrderedJson::parse(R"({"entries":["a"]})"));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
    }
    auto assets = call("list_assets", { { "project", "my app" } });
    ASSERT_TRUE(assets);
    EXPECT_TRUE(assets->is_null());
    server.reply("GET", "/api/projects/demo/files", Json { { "error", "no such project" } }, 404);
    EXPECT_EQ(error_of("list_files", { { "project", "demo" } }), "no such project");
}

TEST_F(ProjectFiles, DownloadsProposeNamesAndRequestEncodedPaths)
{
    server.on("GET", "/api/projects/*", [](const Request& r) { return Response::text("body of " + r.target); });
    struct Case {
        std::string command;
        Json args;
        std::string title;
        std::string proposed;
        bool zip_filter;
        std::string target;
    } cases[] = {
        { "download_file", { { "project", "demo" }, { "filename", "docs/readme.md" } }, "Save file", "readme.md", false,
            "/api/projects/demo/files/docs/readme.md" },
        { "download_file", { { "project", "demo" }, { "filename", "my docs/a b.txt" } }, "Save file", "a b.txt", false,
            "/api/projects/demo/files/my%20docs/a%20b.txt" },
        { "download_asset", { { "project", "d\xC3\xA9mo" }, { "filename", "img/logo.png" } }, "Save asset", "logo.png",
            false, "/api/projects/d%C3%A9mo/assets/img/logo.png" },
        // Dot segments are encoded, so they cannot climb out of the project's route.
        { "download_file", { { "project", "demo" }, { "filename", "../../backup/stream" } }, "Save file", "stream",
            false, "/api/projects/demo/files/%2E%2E/%2E%2E/backup/stream" },
        { "download_files_zip", { { "project", "demo" }, { "path", "" } }, "Save folder as zip", "demo-files.zip", true,
            "/api/projects/demo/files-zip" },
        { "download_files_zip", { { "project", "demo" }, { "path", "src/ui/" } }, "Save folder as zip",
            "demo-files.zip", true, "/api/projects/demo/files-zip?path=src%2Fui%2F" },
        { "download_files_zip", { { "project", "demo" }, { "path", "src/ui" } }, "Save folder as zip", "ui.zip", true,
            "/api/projects/demo/files-zip?path=src%2Fui" },
        { "download_asset_zip", { { "project", "demo" }, { "path", "" } }, "Save folder as zip", "demo-assets.zip",
            true, "/api/projects/demo/assets-zip" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        server.clear_requests();
        desktop->clear_calls();
        fs::path target = dir / ("out" + std::to_string(n++));
        desktop->script_dialog_answer(target.string());
        auto r = call(c.command, c.args);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, OrderedJson(true));
        auto calls = desktop->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["call"], "save_file");
        EXPECT_EQ(calls[0]["title"], c.title);
        EXPECT_EQ(calls[0]["suggested"], c.proposed);
        EXPECT_EQ(calls[0]["filters"].size(), c.zip_filter ? 1u : 0u);
        if (c.zip_filter) {
            EXPECT_EQ(calls[0]["filters"][0], Json::parse(R"({"name":"Zip archive","patterns":["*.zip"]})"));
        }
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
        EXPECT_EQ(read_file(target).value_or("?"), "body of " + c.target);
    }
}

TEST_F(ProjectFiles, CancelledDialogAnswersFalseWithoutAToken)
{
    ASSERT_TRUE(delete_api_token());
    auto r = call("download_files_zip", { { "project", "demo" }, { "path", "" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, OrderedJson(false));
    EXPECT_TRUE(server.requests().empty());
    desktop->script_dialog_answer((dir / "x").string());
    EXPECT_EQ(error_of("download_file", { { "project", "demo" }, { "filename", "x" } }), "not authenticated");
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(ProjectFiles, FailedDownloadsLeaveTheChosenFileAlone)
{
    const fs::path target = dir / "keep.txt";
    write(target, "what the person had");
    struct Case {
        Response response;
        std::string error;
    } cases[] = {
        { Response::json({ { "error", "no such file" } }, 404), "HTTP 404: no such file" },
        { Response::text("server broke", 500), "HTTP 500: server broke" },
        { Response::text("", 502), "HTTP 502: " },
        { [] {
             auto r = Response::text(pattern_bytes(100'000));
             r.cut_after = 40'000; // declares 100,000 bytes, sends fewer
             return r;
         }(),
            "request or response body error" },
    };
    for (const auto& c : cases) {
        server.on("GET", "/api/projects/demo/files/keep.txt", [res = c.response](const Request&) { return res; });
        desktop->script_dialog_answer(target.string());
        EXPECT_EQ(error_of("download_file", { { "project", "demo" }, { "filename", "keep.txt" } }), c.error);
        EXPECT_EQ(read_file(target).value_or("?"), "what the person had");
        EXPECT_EQ(files_in(dir), std::vector<std::string> { "keep.txt" });
    }
}

// The download's own limit bounds the wait for the answer to begin; once the body comes, the
// silence limit ends a stall.
TEST_F(ProjectFiles, StalledDownloadFailsAtItsTimeLimitAndKeepsNothing)
{
    app.timings.get<transfers::TransferTiming>().file_download = std::chrono::milliseconds(600);
    app.timings.get<transfers::TransferTiming>().download_silence = std::chrono::milliseconds(600);
    server.on("GET", "/api/projects/demo/files/big.bin", [](const Request&) {
        auto r = Response::text(pattern_bytes(64 * 1024), 200, "application/octet-stream");
        r.chunked = true;
        r.chunk_size = 16 * 1024;
        r.chunk_delay = std::chrono::milliseconds(5000);
        return r;
    });
    desktop->script_dialog_answer((dir / "big.bin").string());
    EXPECT_EQ(error_of("download_file", { { "project", "demo" }, { "filename", "big.bin" } }),
        "the platform stopped sending for 0.6 seconds (" + server.base_url() + "/api/projects/demo/files/big.bin)");
    EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(ProjectFiles, LargeAndEmptyBodiesAreWrittenWhole)
{
    const std::string big = pattern_bytes(3 * 1024 * 1024 + 17);
    server.on("GET", "/api/projects/demo/files-zip", [&](const Request&) {
        auto r = Response::text(big, 200, "application/zip");
        r.chunked = true;
        r.chunk_size = 100'000;
        return r;
    });
    server.on("GET", "/api/projects/demo/assets/empty.png", [](const Request&) { return Response::text(""); });
    desktop->script_dialog_answer((dir / "all.zip").string());
    ASSERT_TRUE(call("download_files_zip", { { "project", "demo" }, { "path", "" } }));
    EXPECT_EQ(read_file(dir / "all.zip").value_or("?"), big);
    desktop->script_dialog_answer((dir / "empty.png").string());
    ASSERT_TRUE(call("download_asset", { { "project", "demo" }, { "filename", "empty.png" } }));
    EXPECT_EQ(read_file(dir / "empty.png").value_or("?"), "");
    EXPECT_EQ(files_in(dir), (std::vector<std::string> { "all.zip", "empty.png" }));
}

TEST_F(ProjectFiles, UnwritableTargetNamesThePath)
{
    const fs::path target = dir / "missing-folder" / "a.txt";
    server.on("GET", "/api/projects/demo/files/a.txt", [](const Request&) { return Response::text("x"); });
    desktop->script_dialog_answer(target.string());
    EXPECT_EQ(error_of("download_file", { { "project", "demo" }, { "filename", "a.txt" } }),
        "write " + target.string() + ": No such file or directory (os error 2)");
}

} // namespace
