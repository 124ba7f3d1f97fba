// Set-up shared by the terminal-host benchmarks: a throw-away home with a stand-in agent on its
// path, the built program started as a terminal host there, and a launcher connection to it that
// reads with the launcher's own line reader.
#pragma once

#include "core/unique_fd.hpp"
#include "hostproto/protocol.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench_host {

namespace fs = std::filesystem;

// A folder under the temporary directory holding bin/claude (a shell script: answers its
// version, otherwise runs `body`), made the process's HOME, data folder and first PATH entry;
// removed with the object.
class Workspace {
public:
    Workspace(const std::string& name, const std::string& body)
        : m_dir(fs::temp_directory_path() / ("qv-bench-" + name + "-" + std::to_string(::getpid())))
    {
        fs::create_directories(m_dir / "bin");
        {
            std::ofstream agent(m_dir / "bin" / "claude");
            agent << "#!/bin/sh\n[ \"$1\" = --version ] && { echo '2.0.0 (bench)'; exit 0; }\n" << body << "\n";
        }
        fs::permissions(m_dir / "bin" / "claude", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (m_dir.string() + "/bin:" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
        ::setenv("HOME", m_dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        ::setenv("SHELL", "/bin/sh", 1);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

// `session`: the program starts a session of its own, as the launcher starts the terminal host
// (an interrupt at the terminal then no longer reaches it, so it ends when this program does).
inline pid_t spawn(const char* path, const char* a1, const char* a2, bool session = false)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (session) {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        }
        ::execl(path, path, a1, a2, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

inline long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// The built program as a terminal host in the workspace, with one launcher connection that has
// been greeted (its hello answer is read).
class Host {
public:
    explicit Host(const Workspace& ws)
    {
        fs::path discovery = ws.dir() / "host.json";
        m_pid = spawn(QV_EXECUTABLE, "--pty-host", discovery.c_str(), true);
        for (int i = 0; i < 200 && !fs::exists(discovery); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto found = qv::hostproto::read_discovery(discovery);
        if (!found)
            return;
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(found->port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return;
        int one = 1;
        ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_reader.emplace(m_fd.get(), qv::hostproto::kMaxLineBytes, qv::hostproto::LineReader::AtEnd::Error);
        // The launcher's own hello: it reads output as frames.
        if (!send(qv::hostproto::frames_hello_request(found->token, "bench")))
            return;
        auto hello = m_reader->next_line_within(std::chrono::seconds(10));
        m_ready = hello && *hello;
    }
    ~Host()
    {
        if (m_ready)
            (void)send(qv::hostproto::retire_request());
        m_fd.reset();
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    bool send(const qv::Json& request)
    {
        return static_cast<bool>(qv::hostproto::write_json_line(m_fd.get(), request));
    }
    // The launcher's reader over the connection.
    qv::hostproto::LineReader& reader() { return *m_reader; }

private:
    pid_t m_pid = -1;
    qv::UniqueFd m_fd;
    std::optional<qv::hostproto::LineReader> m_reader;
    bool m_ready = false;
};

} // namespace bench_host
