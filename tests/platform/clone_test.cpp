// clone_project with the real git against a repository that the fake platform serves over
// Git's smart HTTP protocol (git-http-backend as CGI behind a route).
#include "fixture.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "platform/clone.hpp"
#include "platform/process.hpp"

#include <cstdlib>

using namespace qv;
using qv::test::PlatformFixture;

namespace {

std::string percent_decode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

platform::ProcessOutput run(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {})
{
    auto r = platform::run_captured(argv, env);
    EXPECT_TRUE(r) << argv[0];
    if (r) {
        EXPECT_EQ(r->exit_code, 0) << argv[1] << ": " << r->err;
        return *r;
    }
    return {};
}

// Answers one smart-HTTP request through git-http-backend. Credentials: Basic, with the API
// token as the user name.
fake::Response git_backend(
    const fake::Request& r, const fs::path& root, const std::string& token, const fs::path& scratch)
{
    if (r.header("authorization").value_or("") != "Basic " + base64_encode(token + ":" + token)) {
        auto refused = fake::Response::text("who are you?", 401);
        refused.headers.emplace_back("WWW-Authenticate", "Basic realm=\"git\"");
        return refused;
    }
    fs::path body = scratch / ("body-" + secure_random_hex(8));
    EXPECT_TRUE(write_file_atomic(body, r.body));
    std::vector<std::pair<std::string, std::string>> env = {
        { "GIT_PROJECT_ROOT", root.string() },
        { "GIT_HTTP_EXPORT_ALL", "1" },
        { "REQUEST_METHOD", r.method },
        { "PATH_INFO", percent_decode(r.path.substr(4)) }, // after "/git"
        { "QUERY_STRING", r.query },
        { "CONTENT_TYPE", r.header("content-type").value_or("") },
        { "CONTENT_LENGTH", std::to_string(r.body.size()) },
        { "HTTP_CONTENT_ENCODING", r.header("content-encoding").value_or("") },
        { "HTTP_GIT_PROTOCOL", r.header("git-protocol").value_or("") },
        { "REMOTE_ADDR", "127.0.0.1" },
    };
    auto out = platform::run_captured({ "sh", "-c", "exec git http-backend < \"$0\"", body.string() }, env);
    std::error_code ec;
    fs::remove(body, ec);
    if (!out || out->exit_code != 0)
        return fake::Response::text("backend failed", 500);
    std::string& cgi = out->out;
    std::size_t split = cgi.find("\r\n\r\n");
    std::size_t skip = 4;
    if (split == std::string::npos) {
        split = cgi.find("\n\n");
        skip = 2;
    }
    fake::Response res;
    res.content_type.clear();
    res.body = cgi.substr(split + skip);
    std::string head = cgi.substr(0, split);
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find('\n', at);
        std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? head.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "Status")
            res.status = std::stoi(value);
        else if (name == "Content-Type")
            res.content_type = value;
        else
            res.headers.emplace_back(name, value);
    }
    return res;
}

} // namespace

class Clone : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        m_root = fs::temp_directory_path() / ("clone-" + secure_random_hex(4));
        fs::create_directories(m_root / "repos");
        fs::create_directories(m_root / "picked");
        fs::create_directories(m_root / "scratch");
        fs::path src = m_root / "src";
        run({ "git", "init", "-q", "-b", "main", src.string() });
        ASSERT_TRUE(write_file_atomic(src / "README.md", "hello from the platform\n"));
        run({ "git", "-C", src.string(), "add", "." });
        run({ "git", "-C", src.string(), "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm",
            "first" });
        for (const char* name : { "alpha.git", "my app.git" })
            run({ "git", "clone", "-q", "--bare", src.string(), (m_root / "repos" / name).string() });
        server.on(
            "*", "/git/*",
            [this](const fake::Request& r) { return git_backend(r, m_root / "repos", m_accepted, m_root / "scratch"); },
            true);
        m_accepted = server.token();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_root, ec);
        PlatformFixture::TearDown();
    }
    fs::path picked() const { return m_root / "picked"; }
    CommandResult clone(const std::string& slug)
    {
        desktop->script_dialog_answer(picked().string());
        return call("clone_project", { { "slug", slug } });
    }
    std::size_t git_requests() { return server.requests_to("/git/*").size(); }

    fs::path m_root;
    std::string m_accepted;
};

TEST_F(Clone, ClonesIntoThePickedFolderWithoutLeavingTheTokenBehind)
{
    // A credential store in the person's own Git configuration must not receive the token.
    fs::path home = std::getenv("HOME");
    ASSERT_TRUE(write_file_atomic(home / ".gitconfig", "[credential]\n\thelper = store\n"));

    auto r = clone("alpha");
    fs::remove(home / ".gitconfig");
    ASSERT_TRUE(r) << r.error().message;
    fs::path dest = picked() / "alpha";
    EXPECT_EQ(*r, dest.string());
    EXPECT_EQ(read_file(dest / "README.md").value(), "hello from the platform\n");
    EXPECT_EQ(desktop->calls().at(0), (Json { { "call", "pick_folder" }, { "title", "Choose where to clone alpha" } }));

    std::string config = read_file(dest / ".git" / "config").value();
    EXPECT_NE(config.find("url = " + server.base_url() + "/git/alpha.git"), std::string::npos) << config;
    EXPECT_EQ(config.find(server.token()), std::string::npos) << config;
    EXPECT_FALSE(fs::exists(home / ".git-credentials"));

    // The platform saw the token as the Basic user name.
    bool authenticated = false;
    for (const auto& req : server.requests_to("/git/*"))
        authenticated |= req.header("authorization").value_or("").rfind("Basic ", 0) == 0;
    EXPECT_TRUE(authenticated);
}

TEST_F(Clone, ASlugWithABlankKeepsItInTheFolderAndEncodesItInTheAddress)
{
    auto r = clone("my app");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (picked() / "my app").string());
    EXPECT_TRUE(fs::exists(picked() / "my app" / "README.md"));
    EXPECT_EQ(server.requests_to("/git/*").at(0).path, "/git/my%20app.git/info/refs");
}

TEST_F(Clone, RefusalsStartNoGit)
{
    EXPECT_EQ(call("clone_project", { { "slug", "alpha" } }).value(), nullptr); // dialog closed

    ASSERT_TRUE(write_file_atomic(picked() / "alpha", "a file"));
    EXPECT_EQ(clone("alpha").error().message, (picked() / "alpha").string() + " already exists");
    fs::remove(picked() / "alpha");

    for (const char* slug : { "..", "../escape", "a/b", "" })
        EXPECT_EQ(clone(slug).error().message, std::string("\"") + slug + "\" can't be used as a folder name") << slug;

    ASSERT_TRUE(delete_api_token());
    EXPECT_EQ(clone("alpha").error().message, "not authenticated");

    EXPECT_EQ(git_requests(), 0u);
    EXPECT_TRUE(fs::is_empty(picked()));
    EXPECT_FALSE(fs::exists(m_root / "escape"));
}

TEST_F(Clone, GitFailuresAreReportedWithTheTokenMasked)
{
    // The token inside the base URL ends up in git's own message.
    use_base_url(server.base_url() + "/" + server.token());
    auto r = clone("alpha");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("git clone failed: ", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find("/***/git/alpha.git"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find(server.token()), std::string::npos);

    // Wrong credentials: git gives up instead of prompting.
    use_base_url(server.base_url());
    m_accepted = "someone-else";
    r = clone("alpha");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("git clone failed: ", 0), 0u);
    EXPECT_FALSE(fs::exists(picked() / "alpha"));
}

TEST_F(Clone, WithoutGitOnThePath)
{
    std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (m_root / "scratch").c_str(), 1);
    auto r = clone("alpha");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
        "could not run git (No such file or directory (os error 2)) \xE2\x80\x94 is Git installed and on your PATH?");
}

namespace {

// Processes of this user that carry the clone's token in their environment: git and its helpers.
int processes_with_token(const std::string& token)
{
    int n = 0;
    const std::string needle = std::string(platform::kCloneTokenVariable) + "=" + token;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        auto environ = read_file(entry.path() / "environ");
        if (!environ)
            continue;
        std::string_view text = *environ;
        std::size_t at = 0;
        while (at < text.size()) {
            auto end = text.find('\0', at);
            if (text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at) == needle) {
                ++n;
                break;
            }
            if (end == std::string_view::npos)
                break;
            at = end + 1;
        }
    }
    return n;
}

} // namespace

// A platform that accepts and never answers, or drips a byte now and then: the clone ends, its
// git and git's helpers with it, and the text says why.
TEST_F(Clone, AStalledTransferEndsTheClone)
{
    struct Case {
        const char* name;
        fake::Response answer;
        platform::CloneTiming timing;
        std::string err;
    };
    fake::Response hang;
    hang.hang = true;
    platform::CloneTiming git_limit;
    git_limit.low_speed_time = std::chrono::seconds(2);
    platform::CloneTiming our_watch;
    our_watch.low_speed_time = std::chrono::seconds(600);
    our_watch.whole_limit = std::chrono::milliseconds(3000);
    const std::string too_slow = "git clone failed: the platform sent less than 1000 bytes a second for 2 s, so git gave up (";
    const std::string stopped
        = "git clone failed: it had not finished after 3 s, so git was stopped and the unfinished folder removed";
    const Case cases[] = {
        { "never answers", hang, git_limit, too_slow },
        { "drips", fake::Response::endless("x", std::chrono::milliseconds(400)), git_limit, too_slow },
        { "never answers, our watch", hang, our_watch, stopped },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_routes();
        server.on("*", "/git/*", [answer = c.answer](const fake::Request&) { return answer; }, true);
        app.timings.get<platform::CloneTiming>() = c.timing;
        auto r = clone("alpha");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.substr(0, c.err.size()), c.err) << r.error().message;
        EXPECT_EQ(r.error().message.find(server.token()), std::string::npos);
        EXPECT_EQ(processes_with_token(server.token()), 0) << "git is still running";
        EXPECT_FALSE(fs::exists(picked() / "alpha"));
        server.release_hanging();
    }
    app.timings.get<platform::CloneTiming>() = {};
}
