#include "host_fixture.hpp"
#include "agents/trust.hpp"

#include "core/json.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qv;

namespace {

class Trust : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        m_dir = test::fresh_dir("trust");
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        ::unsetenv("CLAUDE_CONFIG_DIR");
        fs::create_directories(m_dir / "home");
        m_file = m_dir / "home" / ".claude.json";
    }
    void TearDown() override
    {
        ::setenv("HOME", m_saved_home.c_str(), 1);
        ::unsetenv("CLAUDE_CONFIG_DIR");
    }
    void write(const std::string& text) { std::ofstream(m_file) << text; }
    std::string read()
    {
        std::ifstream in(m_file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::string m_saved_home;
    fs::path m_dir, m_file;
};

} // namespace

TEST_F(Trust, NewFileHoldsExactlyTheMarksInKeyOrder)
{
    fs::path work = m_dir / "work" / "deep";
    ASSERT_TRUE(klyme::prepare_claude_config(work));
    EXPECT_TRUE(fs::is_directory(work));
    std::string expected = "{\n  \"hasCompletedOnboarding\": true,\n  \"projects\": {\n    \"" + work.string()
        + "\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  },\n  \"theme\": \"dark\"\n}";
    EXPECT_EQ(read(), expected);
    struct stat st;
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Trust, ExistingSettingsAreKeptAndOnlyMissingMarksAdded)
{
    std::string key = (m_dir / "w").string();
    struct Case {
        std::string before;
        std::string check; // JSON pointer-ish expectations below
    };
    // Onboarding complete, folder not trusted: only the entry changes, no theme appears;
    // other members, other projects and the entry's other fields stay; permissions stay.
    write(R"({"oauthAccount":{"a":1},"hasCompletedOnboarding":true,"projects":{"/other":{"x":1},")" + key
        + R"(":{"allowedTools":["a"]}}})");
    ::chmod(m_file.c_str(), 0640);
    ASSERT_TRUE(klyme::prepare_claude_config(m_dir / "w"));
    Json j = Json::parse(read());
    EXPECT_EQ(j["oauthAccount"]["a"], 1);
    EXPECT_FALSE(j.contains("theme"));
    EXPECT_EQ(j["projects"]["/other"]["x"], 1);
    EXPECT_EQ(j["projects"][key]["allowedTools"][0], "a");
    EXPECT_EQ(j["projects"][key]["hasTrustDialogAccepted"], true);
    struct stat st;
    ::stat(m_file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(m_dir / "home" / ".claude.json.klyme-tmp"));

    // Both marks present: the file is not rewritten.
    auto before = fs::last_write_time(m_file);
    std::string text = read();
    ASSERT_TRUE(klyme::prepare_claude_config(m_dir / "w"));
    EXPECT_EQ(read(), text);
    EXPECT_EQ(fs::last_write_time(m_file), before);
}

TEST_F(Trust, OddValuesAreReplacedOrKeptAsTheirOwnersExpect)
{
    std::string key = (m_dir / "w").string();
    const std::pair<std::string, std::function<void(const Json&)>> cases[] = {
        { R"({"theme":null,"hasCompletedOnboarding":"true","projects":"x"})",
            [&](const Json& j) {
                EXPECT_TRUE(j["theme"].is_null());
                EXPECT_EQ(j["hasCompletedOnboarding"], true);
                EXPECT_EQ(j["projects"].size(), 1u);
            } },
        { R"({"projects":[1,2]})",
            [&](const Json& j) {
                EXPECT_EQ(j["theme"], "dark");
                EXPECT_EQ(j["projects"][key]["hasTrustDialogAccepted"], true);
            } },
        { R"({"projects":{")" + key + R"(":"nope"}})",
            [&](const Json& j) { EXPECT_EQ(j["projects"][key], Json({ { "hasTrustDialogAccepted", true } })); } },
    };
    for (auto& [before, check] : cases) {
        write(before);
        ASSERT_TRUE(klyme::prepare_claude_config(m_dir / "w"));
        check(Json::parse(read()));
    }
}

TEST_F(Trust, ConfigFolderAndFailures)
{
    // Blank CLAUDE_CONFIG_DIR is ignored; a set one is used.
    ::setenv("CLAUDE_CONFIG_DIR", "   ", 1);
    EXPECT_EQ(klyme::claude_config_dir(), m_dir / "home");
    ::setenv("CLAUDE_CONFIG_DIR", (" " + (m_dir / "cfg").string() + " ").c_str(), 1);
    ASSERT_TRUE(klyme::prepare_claude_config(m_dir / "w"));
    EXPECT_TRUE(fs::exists(m_dir / "cfg" / ".claude.json"));
    ::unsetenv("CLAUDE_CONFIG_DIR");

    // A file that is not a JSON object is never replaced.
    write("{not json");
    auto r = klyme::prepare_claude_config(m_dir / "w");
    ASSERT_FALSE(r);
    EXPECT_EQ(read(), "{not json");

    // A folder that cannot be created.
    std::ofstream(m_dir / "plainfile") << "x";
    r = klyme::prepare_claude_config(m_dir / "plainfile" / "sub");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("couldn't create the coach's folder: ")) << r.error().message;

    ::unsetenv("HOME");
    r = klyme::prepare_claude_config(m_dir / "w");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "couldn't locate Claude Code's config directory");
    // A trailing separator is a different project key.
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    write("{}");
    ASSERT_TRUE(klyme::prepare_claude_config(m_dir / "w"));
    ASSERT_TRUE(klyme::prepare_claude_config((m_dir / "w").string() + "/"));
    EXPECT_EQ(Json::parse(read())["projects"].size(), 2u);
}
