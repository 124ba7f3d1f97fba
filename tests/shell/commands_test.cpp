#include "installs/records.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/token.hpp"
#include "temp_home.hpp"

#include <fstream>

using namespace qv;

namespace {

class ShellCommands : public qv::test::TempDataHome {
protected:
    void SetUp() override
    {
        TempDataHome::SetUp();
        desktop = std::make_shared<RecordingDesktop>();
        app.desktop = desktop;
        register_shell_commands(app.commands);
        register_install_commands(app.commands); // uninstall and get_install_path live with the installs
    }
    CommandResult call(const std::string& name, const Json& payload = Json::object())
    {
        return invoke_blocking(app, name, payload);
    }
    std::optional<std::string> config_text()
    {
        auto t = read_file(app_dir() / "config.json");
        return t ? std::optional<std::string>(*t) : std::nullopt;
    }
    static void write(const fs::path& p, const std::string& s)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << s;
    }
    Installed record(const std::string& version) { return Installed { version, { "/x/app" }, "/x/app", 1700000000 }; }

    App app;
    std::shared_ptr<RecordingDesktop> desktop;
};

} // namespace

TEST_F(ShellCommands, SelfInfoAndSettings)
{
    auto info = call("self_info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dump(), R"({"project":"launcher","version":")" QV_VERSION R"("})");
    EXPECT_EQ((*info)["version"], kVersion);

    EXPECT_EQ(call("get_settings")->dump(), R"({"auto_update":true})"); // no config.json yet
    EXPECT_FALSE(config_text());
    write(app_dir() / "config.json", R"({"base_url":"http://h","auto_update":false,"update_policy_v2":true})");
    EXPECT_EQ(call("get_settings")->dump(), R"({"auto_update":false})");
}

TEST_F(ShellCommands, SetBaseUrl)
{
    struct Case {
        std::string url;
        std::string stored;
    };
    const Case accepted[] = {
        { "  https://platform.example.net///  ", "https://platform.example.net" },
        { "\xC2\xA0\xE3\x80\x80http://h:8080/\t", "http://h:8080" }, // Unicode white space both ends
        { "https://h/ \t/", "https://h/ \t" }, // white space uncovered by the slash removal stays
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.url);
        auto r = call("set_base_url", { { "url", c.url } });
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(load_config().base_url, c.stored);
    }
    // With no file, a new one holds the URL and the default flags.
    fs::remove(app_dir() / "config.json");
    ASSERT_TRUE(call("set_base_url", { { "url", "https://n.example/" } }));
    EXPECT_EQ(*config_text(),
        "{\n  \"base_url\": \"https://n.example\",\n  \"auto_update\": true,\n  \"update_policy_v2\": true\n}");

    // The flags are kept as they were.
    write(app_dir() / "config.json", R"({"base_url":"http://old","auto_update":false})");
    ASSERT_TRUE(call("set_base_url", { { "url", "http://new" } }));
    Config c = load_config();
    EXPECT_EQ(c.base_url, "http://new");
    EXPECT_FALSE(c.auto_update);
    EXPECT_FALSE(c.update_policy_v2);

    const std::string before = *config_text();
    for (std::string bad : { "HTTPS://x.example", "Http://x", "ftp://x.example", "x.example", "", "   ", "https://",
             "http:///", "//x", " https:/x" }) {
        SCOPED_TRACE(bad);
        auto r = call("set_base_url", { { "url", bad } });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "URL must start with http:// or https://");
        EXPECT_EQ(*config_text(), before);
    }
    // An empty payload is the dispatcher's refusal; the file is untouched.
    EXPECT_EQ(call("set_base_url").error().message,
        "invalid args `url` for command `set_base_url`: command set_base_url missing required key url");
    EXPECT_EQ(*config_text(), before);
}

TEST_F(ShellCommands, SetBaseUrlSaveFailure)
{
    fs::create_directories(app_dir() / "config.json"); // a folder where the file should be
    auto r = call("set_base_url", { { "url", "https://x" } });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
}

TEST_F(ShellCommands, ClearToken)
{
    ASSERT_TRUE(store_api_token("secret"));
    auto r = call("clear_token");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(load_api_token());
    r = call("clear_token"); // nothing stored: still null
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
}

TEST_F(ShellCommands, UninstallRemovesFolderAndRecord)
{
    auto installs = *installs_dir();
    // Outside targets that links inside the app folder point at.
    write(root() / "outside" / "keep.txt", "keep");
    write(installs / "app" / "bin" / "app", "exe");
    fs::create_symlink(root() / "outside", installs / "app" / "link-dir");
    fs::create_symlink(root() / "outside" / "keep.txt", installs / "app" / "bin" / "link-file");
    write(installs / "other" / "f", "x");
    ASSERT_TRUE(save_installed({ { "app", record("1") }, { "other", record("2") } }));

    auto r = call("uninstall", { { "project", "app" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(fs::exists(fs::symlink_status(installs / "app")));
    EXPECT_EQ(*read_file(root() / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(installs / "other" / "f"));
    auto table = load_installed();
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.count("other"), 1u);

    // A record without a folder is still removed; nothing installed at all answers null.
    r = call("uninstall", { { "project", "other" } });
    ASSERT_TRUE(r);
    fs::remove_all(installs / "other");
    ASSERT_TRUE(save_installed({ { "ghost", record("3") } }));
    ASSERT_TRUE(call("uninstall", { { "project", "ghost" } }));
    EXPECT_TRUE(load_installed().empty());
    ASSERT_TRUE(call("uninstall", { { "project", "never" } }));
    EXPECT_EQ(*read_file(app_dir() / "installs.json"), "{}");
}

TEST_F(ShellCommands, UninstallProjectThatIsALinkRemovesOnlyTheLink)
{
    auto installs = *installs_dir();
    write(root() / "elsewhere" / "data", "d");
    fs::create_symlink(root() / "elsewhere", installs / "linked");
    ASSERT_TRUE(call("uninstall", { { "project", "linked" } }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(installs / "linked")));
    EXPECT_TRUE(fs::exists(root() / "elsewhere" / "data"));
}

TEST_F(ShellCommands, UninstallRefusals)
{
    auto installs = *installs_dir();
    write(installs / "victim" / "f", "x");
    write(app_dir() / "keep", "x");
    ASSERT_TRUE(save_installed({ { "victim", record("1") } }));
    for (std::string bad : std::vector<std::string> {
             "", ".", "..", "a/b", "../victim", "a\\b", "..\\victim", "c:", std::string("..\0x", 4) }) {
        SCOPED_TRACE(bad);
        auto r = call("uninstall", { { "project", bad } });
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().message.empty());
    }
    EXPECT_TRUE(fs::exists(installs / "victim" / "f"));
    EXPECT_TRUE(fs::exists(app_dir() / "keep"));
    EXPECT_EQ(load_installed().size(), 1u);

    // A running app's files are protected.
    app.launcher.running.with([](auto& s) { s.insert("victim"); });
    auto r = call("uninstall", { { "project", "victim" } });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("app-running"), std::string::npos);
    EXPECT_TRUE(fs::exists(installs / "victim" / "f"));
    EXPECT_EQ(load_installed().size(), 1u);
}

TEST_F(ShellCommands, UninstallSaveFailureIsTheSystemText)
{
    auto installs = *installs_dir();
    write(installs / "app" / "f", "x");
    fs::create_directories(app_dir() / "installs.json"); // cannot be replaced by a file
    auto r = call("uninstall", { { "project", "app" } });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
}

TEST_F(ShellCommands, GetInstallPathAndOpenRepo)
{
    auto r = call("get_install_path", { { "project", "never-installed" } });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json((app_dir() / "installs" / "never-installed").string()));
    EXPECT_TRUE(fs::is_directory(app_dir() / "installs"));
    EXPECT_FALSE(fs::exists(app_dir() / "installs" / "never-installed"));

    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(call("get_install_path", { { "project", "p" } }).error().message, "unknown path");
    EXPECT_EQ(call("uninstall", { { "project", "p" } }).error().message, "unknown path");

    // open_repo works from the default settings too.
    ASSERT_TRUE(call("open_repo"));
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    write(app_dir() / "config.json", R"({"base_url":"http://h:1"})");
    ASSERT_TRUE(call("open_repo"));
    auto calls = desktop->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["url"], std::string(kDefaultBaseUrl) + "/projects/brackwold");
    EXPECT_EQ(calls[1], Json({ { "call", "open_url" }, { "url", "http://h:1/projects/brackwold" } }));
}
