// Full-backup download and asset upload against libcurl's own command-line tool.
//
// A loopback stand-in for the platform (a child process) serves a generated 1 GiB full backup
// and swallows uploads. Measured, each in its own child process so peak memory is its own:
// `full_backup_download` into a folder against `curl -o`, and `upload_assets` of a 1 GiB file
// against `curl -F`. Printed: the best of three runs in seconds, the ratio ours/curl (goal: at
// most 1.1 each) and the peak resident memory.
//
// Run through the isolated runner (it gives the token a private keyring):
//   scripts/isolated.sh build/bench/bench_transfers_stream [MiB]
#include "core/fs.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/token.hpp"
#include "transfers/transfers.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "bench-token";

// ---- The stand-in platform ------------------------------------------------------------------

bool write_all(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string header_value(const std::string& head, const std::string& lower_name)
{
    std::string lower = head;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\n" + lower_name + ":");
    if (at == std::string::npos)
        return {};
    at += 3 + lower_name.size();
    auto end = head.find("\r\n", at);
    std::string v = head.substr(at, end - at);
    while (!v.empty() && v.front() == ' ')
        v.erase(0, 1);
    return v;
}

void serve(int client, std::uint64_t size)
{
    std::string head;
    char buf[1 << 16];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    auto split = head.find("\r\n\r\n") + 4;
    std::string rest = head.substr(split);
    head.resize(split);
    if (header_value(head, "authorization") != std::string("Bearer ") + kToken) {
        const char* refused = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        write_all(client, refused, std::strlen(refused));
        return;
    }
    if (head.starts_with("GET /api/agent/full-backup ")) {
        std::string answer
            = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " + std::to_string(size)
            + "\r\nContent-Disposition: attachment; filename=\"full.tar.gz\"\r\nConnection: close\r\n\r\n";
        write_all(client, answer.data(), answer.size());
        static std::vector<char> block(1 << 20, 'b');
        for (std::uint64_t sent = 0; sent < size;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - sent));
            if (!write_all(client, block.data(), n))
                return;
            sent += n;
        }
        return;
    }
    if (head.starts_with("POST /api/projects/demo/assets ")) {
        if (header_value(head, "expect") == "100-continue") {
            const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
            write_all(client, cont, std::strlen(cont));
        }
        std::uint64_t length = std::strtoull(header_value(head, "content-length").c_str(), nullptr, 10);
        std::uint64_t got = rest.size();
        while (got < length) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            got += static_cast<std::uint64_t>(n);
        }
        std::string body = "{\"saved\":[{\"filename\":\"big.bin\",\"bytes\":" + std::to_string(got) + "}]}";
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        write_all(client, answer.data(), answer.size());
        return;
    }
    const char* missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    write_all(client, missing, std::strlen(missing));
}

// Forks the server; answers its pid and port.
std::pair<pid_t, int> start_server(std::uint64_t size)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serve(client, size);
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }
    ::close(listener);
    return { pid, ntohs(addr.sin_port) };
}

// ---- Runs --------------------------------------------------------------------------------

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = 0;
};

Run run_child(const std::vector<std::string>& argv)
{
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

// The measured side of "ours": one command through the dispatcher, as the pages call it.
int client_main(const std::string& command, const std::string& answer)
{
    App app;
    auto desktop = std::make_shared<RecordingDesktop>();
    app.desktop = desktop;
    transfers::register_transfer_commands(app.commands);
    if (command == "upload_assets")
        desktop->script_files_answer(std::vector<std::string> { answer });
    else
        desktop->script_dialog_answer(answer);
    Json args = command == "upload_assets" ? Json { { "project", "demo" } } : Json { { "fallbackName", "x.tar.gz" } };
    auto r = invoke_blocking(app, command, args);
    if (!r) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), r.error().message.c_str());
        return 1;
    }
    return 0;
}

void report(const char* what, const Run& ours, const Run& ref)
{
    std::printf("%-22s ours %7.2f s (peak %6ld KiB)   curl %7.2f s (peak %6ld KiB)   ratio %.3f (goal <= 1.1)\n", what,
        ours.seconds, ours.peak_kib, ref.seconds, ref.peak_kib, ours.seconds / ref.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--client")
        return client_main(argv[2], argv[3]);
    if (!std::getenv("QV_TEST_ROOT")) {
        std::fprintf(stderr, "run me through scripts/isolated.sh: I store a token and write config.json\n");
        return 2;
    }
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::uint64_t size = mib * 1024 * 1024;
    auto [server, port] = start_server(size);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Config cfg = default_config();
    cfg.base_url = base;
    if (!save_config(cfg) || !store_api_token(kToken)) {
        std::fprintf(stderr, "cannot write the settings or the token\n");
        ::kill(server, SIGKILL);
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / "bench-transfers";
    fs::remove_all(work);
    fs::create_directories(work / "ours");
    const std::string self = "/proc/self/exe";
    const std::string auth = std::string("Authorization: Bearer ") + kToken;
    std::printf("%llu MiB over loopback\n", static_cast<unsigned long long>(mib));

    // Each side runs three times, alternating, with dirty pages flushed in between so one run's
    // write-back does not slow the next; the best run of each side counts.
    auto best = [](Run a, const Run& b) {
        if (b.status != 0 || (a.status == 0 && a.seconds <= b.seconds))
            return a.status != 0 && b.status == 0 ? b : a;
        return b;
    };
    constexpr int kRounds = 3;
    Run ref_down { 1e9, 0, 1 }, ours_down { 1e9, 0, 1 };
    bool same = true;
    for (int round = 0; round < kRounds; ++round) {
        ::sync();
        ref_down = best(ref_down,
            run_child({ "curl", "-s", "-f", "-o", (work / "curl.tar.gz").string(), "-H", auth,
                base + "/api/agent/full-backup" }));
        same = same && fs::file_size(work / "curl.tar.gz") == size;
        if (round + 1 < kRounds)
            fs::remove(work / "curl.tar.gz");
        ::sync();
        ours_down = best(ours_down, run_child({ self, "--client", "full_backup_download", (work / "ours").string() }));
        same = same && fs::file_size(work / "ours" / "full.tar.gz") == size;
        fs::remove(work / "ours" / "full.tar.gz");
    }
    report("full backup download", ours_down, ref_down);

    // The upload source: the archive curl downloaded.
    const std::string source = (work / "curl.tar.gz").string();
    ::sync();
    Run ref_up { 1e9, 0, 1 }, ours_up { 1e9, 0, 1 };
    for (int round = 0; round < kRounds; ++round) {
        ref_up = best(ref_up,
            run_child({ "curl", "-s", "-f", "-o", "/dev/null", "-H", auth, "-F", "file=@" + source,
                base + "/api/projects/demo/assets" }));
        ours_up = best(ours_up, run_child({ self, "--client", "upload_assets", source }));
    }
    report("asset upload", ours_up, ref_up);

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(work);
    if (!same || ref_down.status || ours_down.status || ref_up.status || ours_up.status) {
        std::fprintf(stderr, "a run failed (exit codes %d %d %d %d)\n", ref_down.status, ours_down.status,
            ref_up.status, ours_up.status);
        return 1;
    }
    return 0;
}
