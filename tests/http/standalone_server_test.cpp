#include "shell/http.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

const std::string kServer = QV_BINARY_DIR "/tests/fakeplatform_server";

// The standalone server as a child process; reads its {"port":N} line.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        args.insert(args.begin(), kServer);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, kServer.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[256] = {};
        if (out && fgets(line, sizeof line, out))
            m_first_line = line;
        if (out)
            fclose(out);
    }
    ~ServerProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    const std::string& first_line() const { return m_first_line; }
    std::string base_url() const
    {
        auto j = parse_json_lenient(m_first_line);
        return j && j->contains("port") ? "http://127.0.0.1:" + std::to_string((*j)["port"].get<int>()) : "";
    }

private:
    pid_t m_pid = -1;
    std::string m_first_line;
};

HttpResponse call(const std::string& url, const std::string& method, std::optional<Json> body = std::nullopt,
    std::optional<std::string> token = std::nullopt)
{
    HttpRequest r;
    r.url = url;
    r.method = method;
    r.bearer = std::move(token);
    r.timeout = std::chrono::seconds(5);
    if (body)
        r.set_json(*body);
    auto res = http_send(r);
    EXPECT_TRUE(res) << res.error().message;
    return res ? *res : HttpResponse {};
}

} // namespace

TEST(StandaloneServer, ControlApi)
{
    if (!std::filesystem::exists(kServer))
        GTEST_SKIP() << "fakeplatform_server is not built";
    auto state = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "fake-state.json";
    std::ofstream(state) << R"({"routes":[{"method":"GET","path":"/api/me","body":{"name":"Ada"}}]})";

    ServerProcess server({ "--port", "0", "--token", "tok", "--state-file", state.string() });
    ASSERT_FALSE(server.base_url().empty()) << server.first_line();
    const auto base = server.base_url();

    EXPECT_EQ(call(base + "/api/me", "GET", std::nullopt, "tok").body, R"({"name":"Ada"})");
    EXPECT_EQ(call(base + "/api/me", "GET").status, 401);

    auto added = call(base + "/__fake/route", "POST",
        Json { { "method", "POST" }, { "path", "/api/projects" }, { "status", 409 },
            { "body", { { "error", "taken" } } }, { "delayMs", 10 } });
    EXPECT_EQ(added.status, 200);
    auto res = call(base + "/api/projects", "POST", Json { { "name", "x" } }, "tok");
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, R"({"error":"taken"})");

    auto record = parse_json_lenient(call(base + "/__fake/requests", "GET").body).value_or(Json());
    ASSERT_TRUE(record.is_array());
    ASSERT_EQ(record.size(), 3u); // the control API's own calls are left out
    EXPECT_EQ(record[2]["method"], "POST");
    EXPECT_EQ(record[2]["path"], "/api/projects");
    EXPECT_EQ(record[2]["json"], Json({ { "name", "x" } }));
    EXPECT_EQ(record[2]["headers"]["authorization"], "Bearer tok");

    EXPECT_EQ(call(base + "/__fake/reset", "POST").status, 200);
    EXPECT_EQ(call(base + "/api/projects", "POST", Json::object(), "tok").status, 404);
    EXPECT_EQ(call(base + "/api/me", "GET", std::nullopt, "tok").status, 200); // the state file again
    record = parse_json_lenient(call(base + "/__fake/requests", "GET").body).value_or(Json());
    EXPECT_EQ(record.size(), 2u);
}
