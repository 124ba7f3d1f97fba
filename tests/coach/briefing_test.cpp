// The daily briefing: local files, the platform behind its cache, and the cut at 8000
// characters.
#include "agents/trust.hpp"
#include "coach/briefing.hpp"
#include "coach/coaches.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace qv;
using namespace std::chrono_literals;

namespace {

class Briefing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "qv-brief-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        if (const char* x = std::getenv("XDG_DATA_HOME"))
            old_xdg = x;
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::unsetenv("KLYME_META_DIGEST");
        old_cwd = fs::current_path();
        fs::create_directories(root / "cwd");
        fs::current_path(root / "cwd");
        klyme::reset_digest_cache();
        test::clear_token();
        platform.on("GET", "/api/meta-digest", [this](const fake::Request&) { return answer; });
    }
    void TearDown() override
    {
        fs::current_path(old_cwd);
        ::unsetenv("KLYME_META_DIGEST");
        if (old_xdg)
            ::setenv("XDG_DATA_HOME", old_xdg->c_str(), 1);
        klyme::reset_digest_cache();
        test::clear_token();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path coach_file() { return klyme::coach_folder() / "lol-meta-digest.md"; }
    std::size_t asked() { return platform.requests_to("/api/meta-digest").size(); }

    fs::path root, old_cwd;
    std::optional<std::string> old_xdg;
    fake::FakePlatform platform;
    fake::Response answer = fake::Response::json({ { "digest", "  from the server \n" } });
    klyme::CoachTiming timing; // the briefing's limits, shortened by some tests
};

} // namespace

TEST(DigestCut, EightThousandCharacters)
{
    EXPECT_EQ(klyme::truncate_digest(""), std::nullopt);
    EXPECT_EQ(klyme::truncate_digest(std::string(8000, 'a')), std::string(8000, 'a'));
    EXPECT_EQ(klyme::truncate_digest(std::string(8001, 'a')), std::string(8000, 'a') + "\n\n(truncated)");
    // Characters, not bytes: 8001 two-byte characters keep 8000 of them whole.
    std::string wide;
    for (int i = 0; i < 8001; ++i)
        wide += "é";
    EXPECT_EQ(klyme::truncate_digest(wide), wide.substr(0, 16000) + "\n\n(truncated)");
    EXPECT_EQ(klyme::truncate_digest(wide.substr(0, 16000)), wide.substr(0, 16000));
}

TEST_F(Briefing, LocalFilesInTheirOrder)
{
    EXPECT_EQ(klyme::current_briefing_digest(timing), std::nullopt); // nothing anywhere, not signed in
    write(root / "cwd" / "data" / "lol-meta-digest.md", " from the working folder ");
    EXPECT_EQ(klyme::current_briefing_digest(timing), "from the working folder");
    write(coach_file(), "\n from the coach folder\n");
    EXPECT_EQ(klyme::current_briefing_digest(timing), "from the coach folder");
    write(root / "mine.md", "from the variable");
    ::setenv("KLYME_META_DIGEST", ("  " + (root / "mine.md").string() + " ").c_str(), 1);
    EXPECT_EQ(klyme::current_briefing_digest(timing), "from the variable");

    // Blank or unreadable files give nothing; an unreadable one stops the search there.
    write(root / "mine.md", " \n\t ");
    EXPECT_EQ(klyme::current_briefing_digest(timing), std::nullopt);
    write(root / "mine.md", "bad \xff bytes");
    EXPECT_EQ(klyme::local_meta_digest(), std::nullopt);
    ::setenv("KLYME_META_DIGEST", (root / "missing.md").c_str(), 1);
    EXPECT_EQ(klyme::local_meta_digest(), "from the coach folder");
    EXPECT_EQ(asked(), 0u);
}

TEST_F(Briefing, ThePlatformBehindItsCache)
{
    test::use_base_url(platform.base_url() + "//");
    test::store_token(platform.token());
    EXPECT_EQ(klyme::current_briefing_digest(timing), "from the server");
    EXPECT_EQ(klyme::current_briefing_digest(timing), "from the server");
    auto reqs = platform.requests_to("/api/meta-digest");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/api/meta-digest");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + platform.token());
    EXPECT_EQ(reqs[0].header("user-agent").value_or("").find("Quorvane"), std::string::npos);

    // With the variable set, local files come first and the server is not asked.
    write(coach_file(), "local words");
    ::setenv("KLYME_META_DIGEST", (root / "missing.md").c_str(), 1);
    klyme::reset_digest_cache();
    EXPECT_EQ(klyme::current_briefing_digest(timing), "local words");
    EXPECT_EQ(asked(), 1u);
    ::unsetenv("KLYME_META_DIGEST");

    // Without a usable digest the answer is cached as none, and local files stand in.
    for (auto bad : { fake::Response::json({ { "other", 1 } }), fake::Response::json({ { "digest", nullptr } }),
             fake::Response::json({ { "digest", "   " } }), fake::Response::json({ { "error", "x" } }, 500),
             fake::Response::text("not json") }) {
        klyme::reset_digest_cache();
        platform.clear_requests();
        answer = bad;
        EXPECT_EQ(klyme::current_briefing_digest(timing), "local words") << bad.body;
        EXPECT_EQ(klyme::current_briefing_digest(timing), "local words") << bad.body;
        EXPECT_EQ(asked(), 1u) << bad.body;
    }

    // The cache ages out.
    timing.digest_cache_age = 200ms;
    answer = fake::Response::json({ { "digest", std::string(9000, 'z') } });
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(klyme::current_briefing_digest(timing), std::string(8000, 'z') + "\n\n(truncated)");
    EXPECT_EQ(asked(), 2u);

    // A slow server delays the turn by at most the request's limit.
    klyme::reset_digest_cache();
    timing.digest_timeout = 300ms;
    answer = fake::Response::json({ { "digest", "late" } });
    answer.delay = 3s;
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(klyme::current_briefing_digest(timing), "local words");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(Briefing, SignedOutOrNoAddressMeansLocalOnly)
{
    test::use_base_url(platform.base_url());
    write(coach_file(), "local");
    EXPECT_EQ(klyme::current_briefing_digest(timing), "local");
    test::store_token("   ");
    EXPECT_EQ(klyme::current_briefing_digest(timing), "local");
    EXPECT_EQ(asked(), 0u);
    test::store_token(platform.token());
    test::use_base_url("");
    EXPECT_EQ(klyme::current_briefing_digest(timing), "local");
    EXPECT_EQ(asked(), 0u);
}
