// Children start with only the descriptors they are handed: whatever else this process holds
// open (a listening socket, a pipe, neither marked close-on-exec, as a library might leave
// them) never reaches them, whichever way they are started.
#include "coach/engine_process.hpp"
#include "core/fs.hpp"
#include "os/app_process.hpp"
#include "os/process.hpp"
#include "os/programs.hpp"
#include "os/pty.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace std::chrono_literals;

namespace {

// Descriptors opened the way a library that knows nothing of our children opens them.
class StrayDescriptors {
public:
    StrayDescriptors()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::listen(m_socket, 4) == 0 && ::pipe(m_pipe) == 0;
    }
    ~StrayDescriptors()
    {
        for (int fd : { m_socket, m_pipe[0], m_pipe[1] })
            if (fd >= 0)
                ::close(fd);
    }
    bool bound = false;

private:
    int m_socket = -1;
    int m_pipe[2] = { -1, -1 };
};

// Waits for the helper's report file; its line without the line feed, or none.
std::optional<std::string> wait_report(const fs::path& file)
{
    auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(file)) {
            std::ifstream in(file);
            std::string line;
            std::getline(in, line);
            return line;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

struct SpawnPath {
    const char* name;
    // Starts the helper (its report goes where the environment says) and, where the path leaves
    // that to the caller, collects it.
    std::function<Result<void>(const std::string& helper)> start;
};

Result<void> reaped(pid_t pid)
{
    if (os::wait_process(pid) == -1)
        return fail_os(errno);
    return {};
}

} // namespace

TEST(ChildDescriptors, EverySpawnPathHandsOverOnlyTheStandardStreams)
{
    const SpawnPath paths[] = {
        { "spawn_process",
            [](const std::string& helper) -> Result<void> {
                os::ProcessSpec spec;
                spec.argv = { helper };
                auto child = TRY(os::spawn_process(spec));
                return reaped(child.pid);
            } },
        { "capture_output",
            [](const std::string& helper) -> Result<void> {
                os::ProcessSpec spec;
                spec.argv = { helper };
                TRY(os::capture_output(spec));
                return {};
            } },
        { "start_detached",
            [](const std::string& helper) -> Result<void> {
                os::ProcessSpec spec;
                spec.argv = { helper };
                spec.group = os::ProcessGroup::Session;
                TRY(os::start_detached(spec));
                return {};
            } },
        { "launched app",
            [](const std::string& helper) -> Result<void> { return reaped(TRY(os::spawn_app(helper))); } },
        { "relaunch",
            [](const std::string& helper) -> Result<void> { return reaped(TRY(os::spawn_detached(helper))); } },
        { "program started",
            [](const std::string& helper) -> Result<void> {
                return os::system_program_runner()->start({ helper }, "");
            } },
        { "program run",
            [](const std::string& helper) -> Result<void> {
                TRY(os::system_program_runner()->run({ helper }));
                return {};
            } },
        { "terminal session",
            [](const std::string& helper) -> Result<void> {
                auto pair = TRY(os::native_pty_system().openpty({}));
                os::CommandBuilder cmd;
                cmd.program = helper;
                auto child = TRY(pair.slave->spawn_command(cmd));
                pair.slave.reset();
                TRY(child->wait());
                return {};
            } },
        { "coach engine",
            [](const std::string& helper) -> Result<void> {
                auto engine = TRY(klyme::EngineProcess::start({ helper }, fs::temp_directory_path()));
                engine->wait_exit();
                return {};
            } },
    };

    const fs::path dir = fs::path(std::getenv("QV_TEST_ROOT")) / "fd-reports";
    fs::create_directories(dir);
    StrayDescriptors strays;
    ASSERT_TRUE(strays.bound);
    int n = 0;
    for (const auto& path : paths) {
        const fs::path report = dir / ("report-" + std::to_string(++n));
        ::setenv("QV_FD_REPORT_TO", report.c_str(), 1);
        auto started = path.start(QV_FD_REPORT);
        ::unsetenv("QV_FD_REPORT_TO");
        ASSERT_TRUE(started) << path.name << ": " << started.error().message;
        EXPECT_EQ(wait_report(report), std::optional<std::string>("0 1 2")) << path.name;
    }
}
