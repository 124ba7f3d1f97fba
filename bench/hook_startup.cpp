// Hook client start-up.
//
// `quorvane --hook done TEXT` runs on every agent event, so its whole life counts: start, the
// loopback exchange with the terminal host, exit. The reference is a minimal C++ program
// (bench/hook_reference) making the same exchange, measured in the same run, alternating with
// the hook client. Two rounds: the whole exchange with a stand-in hook server in this process
// (greets, reads the report, answers), and the same failed connection (nobody listens on the
// port), where almost all that is left is starting and ending the program. Printed for each:
// median and 90th percentile wall time per call for both, CPU time and peak memory per call, and
// the ratios of the median wall and CPU times (goal: at most 1.5); then the shared libraries the
// hook mode loads, as the dynamic loader reports them.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 60;

// Greets, reads one report line, answers; one connection at a time, like the host's hook side.
class StandInServer {
public:
    StandInServer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StandInServer()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    unsigned short port() const { return m_port; }
    int answered() const { return m_answered; }

private:
    static bool read_line(int fd, std::string& buffered)
    {
        for (;;) {
            auto nl = buffered.find('\n');
            if (nl != std::string::npos) {
                buffered.erase(0, nl + 1);
                return true;
            }
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            buffered.append(buf, static_cast<std::size_t>(n));
        }
    }
    void serve()
    {
        while (!m_stop) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string buffered;
            static const std::string hello = "{\"proto\":2,\"type\":\"hook-hello\"}\n";
            static const std::string answer = "{\"ok\":true,\"text\":\"recorded\"}\n";
            if (read_line(fd, buffered) && ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) > 0
                && read_line(fd, buffered) && ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) > 0)
                ++m_answered;
            ::close(fd);
        }
    }

    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_answered { 0 };
    std::thread m_thread;
};

struct Call {
    double wall_ms = 0;
    double cpu_ms = 0;
    long max_rss_kib = 0;
    bool ok = false;
};

// Runs the program to its end; `ok` when it exited with `expected`.
Call run(const std::vector<std::string>& argv, int expected)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Call call;
    auto t0 = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        call.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        call.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        call.max_rss_kib = usage.ru_maxrss;
        call.ok = WIFEXITED(status) && WEXITSTATUS(status) == expected;
    }
    posix_spawn_file_actions_destroy(&actions);
    return call;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The libraries one run of the hook mode loads (those it is linked with and those it opens
// itself), in the order the dynamic loader reports them.
std::vector<std::string> hook_libraries(const std::vector<std::string>& hook)
{
    char path[] = "/tmp/qv-hook-libs-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    ::close(fd);
    // The loader writes its report to path.PID.
    setenv("LD_DEBUG", "libs", 1);
    setenv("LD_DEBUG_OUTPUT", path, 1);
    run(hook, 1);
    unsetenv("LD_DEBUG");
    unsetenv("LD_DEBUG_OUTPUT");
    std::vector<std::string> libs;
    std::string prefix = std::string(path) + ".";
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        std::string name = entry.path().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        FILE* f = std::fopen(name.c_str(), "r");
        char line[4096];
        while (f && std::fgets(line, sizeof line, f)) {
            // "     12345:\tcalling init: /lib/x86_64-linux-gnu/libc.so.6"
            std::string l(line);
            auto at = l.find("calling init: ");
            if (at == std::string::npos)
                continue;
            std::string lib = l.substr(at + 14);
            while (!lib.empty() && (lib.back() == '\n' || lib.back() == ' '))
                lib.pop_back();
            libs.push_back(std::filesystem::path(lib).filename().string());
        }
        if (f)
            std::fclose(f);
        std::filesystem::remove(name);
    }
    std::filesystem::remove(path);
    return libs;
}

struct Summary {
    double median = 0, p90 = 0, cpu = 0;
    long rss = 0;
    int failed = 0;
};

Summary summarise(const std::vector<Call>& calls)
{
    std::vector<double> wall, cpu;
    Summary s;
    for (const auto& c : calls) {
        wall.push_back(c.wall_ms);
        cpu.push_back(c.cpu_ms);
        s.rss = std::max(s.rss, c.max_rss_kib);
        s.failed += !c.ok;
    }
    s.median = percentile(wall, 0.5);
    s.p90 = percentile(wall, 0.9);
    s.cpu = percentile(cpu, 0.5);
    return s;
}

// Measures the hook client and the reference, alternating, and prints one line each and their
// ratios.
bool measure(
    const char* round, const std::vector<std::string>& hook, const std::vector<std::string>& reference, int expected)
{
    // Warm the page cache for both, then alternate so both see the same machine.
    run(hook, expected);
    run(reference, expected);
    std::vector<Call> hook_calls, reference_calls;
    for (int i = 0; i < kRuns; ++i) {
        hook_calls.push_back(run(hook, expected));
        reference_calls.push_back(run(reference, expected));
    }
    Summary h = summarise(hook_calls), r = summarise(reference_calls);
    std::printf("%s, %d calls each\n", round, kRuns);
    std::printf("  quorvane --hook: median %.2f ms, p90 %.2f ms, cpu %.2f ms, peak %ld KiB%s\n", h.median, h.p90, h.cpu,
        h.rss, h.failed ? " (some calls failed)" : "");
    std::printf("  minimal C++ reference: median %.2f ms, p90 %.2f ms, cpu %.2f ms, peak %ld KiB%s\n", r.median, r.p90,
        r.cpu, r.rss, r.failed ? " (some calls failed)" : "");
    std::printf("  ratio: wall %.2f, cpu %.2f (goal: at most 1.5)\n", h.median / r.median, h.cpu / r.cpu);
    return !h.failed && !r.failed;
}

} // namespace

int main()
{
    // The hook client needs no display; make sure it cannot find one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("TBX_HOOK_TOKEN", "tok", 1);
    setenv("TBX_SID", "S1", 1);
    const std::vector<std::string> hook = { QV_EXECUTABLE, "--hook", "done", "benchmark run" };
    const std::vector<std::string> reference = { QV_HOOK_REFERENCE, "benchmark run" };

    bool ok;
    unsigned short closed_port;
    {
        StandInServer server;
        closed_port = server.port();
        setenv("TBX_HOOK_ADDR", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
        setenv("HOOK_REFERENCE_PORT", std::to_string(server.port()).c_str(), 1);
        ok = measure("answered exchange", hook, reference, 0);
        std::printf("  answered by the stand-in server: %d\n", server.answered());
    }
    // The server is gone: nobody listens on its port any more.
    setenv("TBX_HOOK_ADDR", ("127.0.0.1:" + std::to_string(closed_port)).c_str(), 1);
    setenv("HOOK_REFERENCE_PORT", std::to_string(closed_port).c_str(), 1);
    ok = measure("failed connection", hook, reference, 1) && ok;

    auto libs = hook_libraries(hook);
    std::printf("libraries the hook mode loads: %zu:", libs.size());
    for (const auto& l : libs)
        std::printf(" %s", l.c_str());
    std::printf("\n");
    return ok ? 0 : 1;
}
