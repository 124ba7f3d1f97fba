#include "agents/agent_discovery.hpp"
#include "host_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qv;
using namespace qv::local;

namespace {

// Each test gets its own PATH, HOME and a fresh cache; probes are counted through a log.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        m_saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        m_dir = test::fresh_dir("disc");
        m_log = m_dir / "probes.log";
        ::setenv("HOME", (m_dir / "home").c_str(), 1);
        fs::create_directories(m_dir / "home");
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("npm_config_prefix");
        ::unsetenv("NPM_CONFIG_PREFIX");
        ::unsetenv("ProgramFiles");
        ::unsetenv("LOCALAPPDATA");
        timing.probe_limit = std::chrono::milliseconds(3000);
        timing.lookup_limit = std::chrono::milliseconds(3000);
        reset_claude_cache();
    }
    void TearDown() override
    {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        ::setenv("HOME", m_saved_home.c_str(), 1);
        ::unsetenv("FAKE_CLAUDE_VERSION");
        ::unsetenv("FAKE_CLAUDE_VERSION_EXIT");
        reset_claude_cache();
    }

    // A fake agent in `dir` that logs every run and answers with `body`.
    fs::path agent(const fs::path& dir, const std::string& body)
    {
        fs::create_directories(dir);
        fs::path p = dir / "claude";
        std::ofstream(p) << "#!/bin/sh\necho run >> '" << m_log.string() << "'\n" << body << "\n";
        ::chmod(p.c_str(), 0755);
        return p;
    }
    int probes()
    {
        std::ifstream in(m_log);
        int n = 0;
        std::string l;
        while (std::getline(in, l))
            ++n;
        return n;
    }

    std::string m_saved_path, m_saved_home;
    fs::path m_dir, m_log;
    DiscoveryTiming timing; // the search's limits, shortened
};

} // namespace

TEST_F(Discovery, AgentOnPathAnswersByNameAndIsCached)
{
    ::setenv("PATH", (test::fixtures_dir() + ":/usr/bin:/bin").c_str(), 1);
    auto r = find_claude_cli(timing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "claude");
    EXPECT_EQ(r->detail, "claude 2.0.14 (Claude Code)");

    // Cached: even with the agent gone from PATH the stored answer comes back.
    ::setenv("PATH", "/usr/bin:/bin", 1);
    EXPECT_EQ(find_claude_cli(timing), r);
}

TEST_F(Discovery, VersionLineIsTrimmedAndCut)
{
    EXPECT_EQ(version_line("  1.2.3  \nmore"), "1.2.3");
    EXPECT_EQ(version_line(std::string(70, 'v')), std::string(60, 'v'));
    std::string wide;
    for (int i = 0; i < 61; ++i)
        wide += "\xC3\xA9";
    EXPECT_EQ(version_line(wide).size(), 120u);
    // White space in the Unicode sense: no-break and ideographic spaces go too.
    EXPECT_EQ(version_line("\xC2\xA0 2.0 (Claude Code)\xE3\x80\x80\r\nmore"), "2.0 (Claude Code)");
}

TEST_F(Discovery, CandidateFoldersInTheirOrder)
{
    // The home folder is USERPROFILE before HOME; each folder is searched once, in this order.
    const fs::path profile = m_dir / "profile", prefix = m_dir / "prefix", local = m_dir / "local";
    ::setenv("USERPROFILE", profile.c_str(), 1);
    ::setenv("NPM_CONFIG_PREFIX", prefix.c_str(), 1);
    ::setenv("LOCALAPPDATA", local.c_str(), 1);
    std::vector<fs::path> expected;
    for (const char* sub : { ".local/bin", ".claude/local", ".bun/bin", ".npm-global/bin", "AppData/Roaming/npm",
             "AppData/Local/npm", "AppData/Local/Programs/claude" })
        expected.push_back(agent(profile / sub, "echo 1"));
    for (const fs::path& var : { prefix, local })
        for (const char* sub : { "nodejs", "bin", "" })
            expected.push_back(agent(var / sub, "echo 1"));
    agent(m_dir / "home" / ".local" / "bin", "echo 1"); // HOME is not looked at while USERPROFILE is set
    agent(profile / ".volta" / "bin", "echo 1"); // not a folder the agent is installed in
    std::vector<fs::path> found;
    for (const auto& [path, through_path] : claude_candidates({ "  \xC2\xA0" + (prefix / "claude").string() }))
        if (path.string().rfind(m_dir.string(), 0) == 0)
            found.push_back(path);
    // The lookup's own line comes first; the same file is listed once.
    std::erase(expected, prefix / "" / "claude");
    expected.insert(expected.begin(), prefix / "claude");
    EXPECT_EQ(found, expected);
    EXPECT_EQ(home_dir(), profile);
    ::unsetenv("USERPROFILE");
    ::unsetenv("NPM_CONFIG_PREFIX");
    ::unsetenv("LOCALAPPDATA");
}

TEST_F(Discovery, AgentOnlyUnderTheHomeFolderIsFoundByItsPath)
{
    auto p = agent(m_dir / "home" / ".claude" / "local", "echo '9.9.9 (Claude Code)'");
    auto r = find_claude_cli(timing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "'" + p.string() + "'");
    EXPECT_EQ(r->detail, "claude 9.9.9 (Claude Code) at " + p.string() + " (not on PATH)");
}

TEST_F(Discovery, FailingCandidateGivesTheFallbackDetail)
{
    auto bad = agent(m_dir / "home" / ".local" / "bin", "exit 1");
    auto r = find_claude_cli(timing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "'" + bad.string() + "'");
    EXPECT_EQ(r->detail, "claude at " + bad.string() + " (--version: it exited 1)");

    // A later candidate that answers wins over the failing one.
    reset_claude_cache();
    auto good = agent(m_dir / "home" / ".bun" / "bin", "echo 1.0");
    r = find_claude_cli(timing);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->detail, "claude 1.0 at " + good.string() + " (not on PATH)");
}

TEST_F(Discovery, NothingFoundIsCachedBrieflyAndSkipsHomeWithoutHome)
{
    ::unsetenv("HOME");
    EXPECT_EQ(home_dir(), fs::path("."));
    EXPECT_FALSE(find_claude_cli(timing));
    // Within the short reuse time nothing is searched, so a new agent is not seen yet.
    ::setenv("PATH", (test::fixtures_dir() + ":/usr/bin:/bin").c_str(), 1);
    EXPECT_FALSE(find_claude_cli(timing));
    timing.missing_reuse = std::chrono::milliseconds(0);
    EXPECT_TRUE(find_claude_cli(timing));
}

TEST_F(Discovery, SecondCallWithinReuseTimeStartsNoProcess)
{
    agent(m_dir / "bin", "echo 3.0");
    ::setenv("PATH", ((m_dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ASSERT_TRUE(find_claude_cli(timing));
    int after_first = probes();
    EXPECT_EQ(after_first, 1); // answered by name: no other process
    ASSERT_TRUE(find_claude_cli(timing));
    EXPECT_EQ(probes(), after_first);
}

TEST_F(Discovery, ProbeFailuresHaveTheirTexts)
{
    auto slow = run_version_probe("sleep 5", std::chrono::milliseconds(1000));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, "it did not answer within 1s");
    auto bad = run_version_probe("exit 3", std::chrono::milliseconds(3000));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "it exited 3");
    auto ok = run_version_probe("printf 'a\\377b'; echo err >&2", std::chrono::milliseconds(3000));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok,
        "a\xEF\xBF\xBD"
        "b");
}

TEST(Readiness, TextsFollowTheAgentAndTheHostLink)
{
    ClaudeCli cli { "claude", "claude 1.0" };
    struct Case {
        std::optional<ClaudeCli> cli;
        bool connected;
        std::string err;
        bool ready;
        std::string text;
    };
    const Case cases[] = {
        { std::nullopt, true, "", false, kClaudeNotInstalled },
        { cli, true, "x", true, "claude 1.0" },
        { cli, false, "the terminal host hung up", false,
            "claude 1.0 — but this launcher's terminal host is not running: the terminal host hung up" },
        { cli, false, "", false, "claude 1.0 — but this launcher's terminal host is not running yet" },
    };
    for (auto& c : cases) {
        auto [ready, text] = readiness_text(c.cli, c.connected, c.err);
        EXPECT_EQ(ready, c.ready);
        EXPECT_EQ(text, c.text);
    }
}
