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
        EXPECT_TRUE(error.starts_with("error sending request for url (" + base + c.route)) << error;
        ASSERT_EQ(server.requests().size(), 1u);
    }
    EXPECT_EQ(server.requests().back().body.size(), 200'000u);
}

} // namespace
