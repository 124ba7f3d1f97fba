// Terminal host resident memory.
//
// The host lives as long as the person's sessions, so what it holds while they idle counts. The
// host runs three idle sessions (a stand-in agent that sleeps); printed beside it is a bare
// `sleep` process measured in the same run, the floor any process on this machine pays.
// Goal: the host under 12 MiB.
#include "core/json.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kSessions = 3;

struct Connection {
    int fd = -1;
    std::string buffered;

    bool send_line(const qv::Json& j)
    {
        std::string line = j.dump() + "\n";
        return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }
    bool read_line(std::string& line)
    {
        for (;;) {
            auto nl = buffered.find('\n');
            if (nl != std::string::npos) {
                line.assign(buffered, 0, nl);
                buffered.erase(0, nl + 1);
                return true;
            }
            char buf[1 << 14];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            buffered.append(buf, static_cast<std::size_t>(n));
        }
    }
};

long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

pid_t spawn(const char* path, const char* a1, const char* a2)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl(path, path, a1, a2, (char*)nullptr);
        _exit(127);
    }
    return pid;
}

} // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    fs::path dir = fs::temp_directory_path() / ("qv-bench-memory-" + std::to_string(getpid()));
    fs::create_directories(dir / "bin");
    {
        std::ofstream agent(dir / "bin" / "claude");
        agent << "#!/bin/sh\n[ \"$1\" = --version ] && { echo '2.0.0 (bench)'; exit 0; }\nexec sleep 3600\n";
    }
    fs::permissions(dir / "bin" / "claude", fs::perms::owner_all);
    setenv("PATH", (dir.string() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);

    fs::path discovery = dir / "host.json";
    pid_t host = spawn(QV_EXECUTABLE, "--pty-host", discovery.c_str());
    for (int i = 0; i < 200 && !fs::exists(discovery); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(discovery);
    auto info = qv::Json::parse(in, nullptr, false);
    Connection c;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string line;
    if (info.is_discarded() || !info.contains("port")
        || (addr.sin_port = htons(info["port"].get<std::uint16_t>()),
            connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        || !c.send_line({ { "fp", "bench" }, { "op", "hello" }, { "token", info["token"] } }) || !c.read_line(line)) {
        std::fprintf(stderr, "could not start the terminal host\n");
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
        return 1;
    }
    for (int i = 0; i < kSessions; ++i)
        c.send_line(
            { { "cwd", dir.string() }, { "op", "spawn" }, { "prompt", "" }, { "sid", "i" + std::to_string(i) } });
    // Wait until every session has started, then let the host settle.
    for (int started = 0; started < kSessions && c.read_line(line);) {
        auto j = qv::Json::parse(line, nullptr, false);
        if (j.is_object() && (j.value("type", "") == "started" || j.value("type", "") == "start-failed"))
            ++started;
    }
    pid_t sleeper = spawn("/bin/sleep", "60", nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long host_kib = resident_kib(host);
    long sleep_kib = resident_kib(sleeper);
    std::printf("terminal host with %d idle sessions: %.1f MiB resident\n", kSessions, host_kib / 1024.0);
    std::printf("bare sleep: %.1f MiB resident\n", sleep_kib / 1024.0);
    std::printf("host minus sleep: %.1f MiB; goal: host under 12 MiB (%s)\n", (host_kib - sleep_kib) / 1024.0,
        host_kib < 12 * 1024 ? "met" : "not met");

    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    c.send_line({ { "op", "retire" } });
    close(c.fd);
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
