#include "fixture.hpp"

#include "installs/records.hpp"

using namespace qv;

using WebApps = qv::test::InstallsFixture;

TEST_F(WebApps, ShortcutReplacesTheRecord)
{
    serve_asset("site", "1", "site.zip", "z");
    ASSERT_TRUE(
        call("download_and_install", { { "project", "site" }, { "version", "1" }, { "filename", "site.zip" } }));
    clear_events();
    auto r = call("install_web_shortcut", { { "project", "site" } });
    ASSERT_TRUE(r);
    auto j = Json::parse(r->dump());
    EXPECT_EQ(r->dump().rfind(R"({"version":"live","files":[],"primary_exe":null,"installed_at":)", 0), 0u);
    EXPECT_GT(j["installed_at"].get<std::uint64_t>(), 1'600'000'000u);
    EXPECT_EQ(events("install-complete").size(), 1u);
    EXPECT_EQ(load_installed().at("site").version, "live");

    // A table that cannot be written: its text, no event.
    clear_events();
    fs::remove(data() / "installs.json");
    fs::create_directories(data() / "installs.json" / "x");
    EXPECT_FALSE(call("install_web_shortcut", { { "project", "x" } }));
    EXPECT_TRUE(events("install-complete").empty());
}

TEST_F(WebApps, OpensOnlyFilesInsideTheProjectFolder)
{
    write_text(installs() / "site" / "www" / "index.html", "<p>");
    write_text(root / "secret.html", "s");
    fs::create_symlink(root / "secret.html", installs() / "site" / "escape.html");
    ASSERT_TRUE(call("open_web_app", { { "project", "site" }, { "html", "www/index.html" } }));
    EXPECT_EQ(desktop->calls().back()["path"], (installs() / "site" / "www" / "index.html").string());

    for (auto [project, html] : std::vector<std::pair<std::string, std::string>> { { "site", "missing.html" },
             { "site", "../site/www/index.html" }, { "site", "/etc/passwd" }, { "site", "escape.html" },
             { "..", "site/www/index.html" }, { "a/b", "x" }, { "site", "" } }) {
        SCOPED_TRACE(project + " " + html);
        EXPECT_EQ(
            error_of("open_web_app", { { "project", project }, { "html", html } }), "web app file is not installed");
    }
    EXPECT_EQ(desktop->calls().size(), 1u);
}

TEST_F(WebApps, OutsideLinksAndAutoUpdate)
{
    for (std::string ok : { "https://x.example/a b", "http://h", "mailto:a@b.c" }) {
        EXPECT_TRUE(call("open_external", { { "url", ok } })) << ok;
        EXPECT_EQ(desktop->calls().back()["url"], ok);
    }
    for (std::string bad : { "HTTPS://x", "ftp://x", "file:///etc/passwd", "javascript:alert(1)", " https://x" })
        EXPECT_EQ(error_of("open_external", { { "url", bad } }), "only http(s) URLs are allowed") << bad;

    ASSERT_TRUE(call("set_auto_update", { { "enabled", false } }));
    EXPECT_EQ(call("get_settings")->dump(), R"({"auto_update":false})");
    auto cfg = load_config();
    EXPECT_EQ(cfg.base_url, server.base_url());
    EXPECT_TRUE(cfg.update_policy_v2);
}
