// Terminal output from a terminal-host session to the pages' console-data events: bytes and
// events per second through the launcher (host connection, scrollback, output queue, events),
// as a ratio to the host's raw output rate over the same loopback connection in the same run.
#include "shell/console_output.hpp"
#include "core/fs.hpp"
#include "local/host_client.hpp"
#include "local/timing.hpp"
#include "shell/app.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunk = 4096; // a session's output arrives in reads of about this size
constexpr std::size_t kTotal = 64u << 20;

int listen_loopback(unsigned short& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

void send_all(int fd, const std::string& s)
{
    std::size_t off = 0;
    while (off < s.size()) {
        auto n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<std::size_t>(n);
    }
}

std::string output_chunk()
{
    std::string chunk;
    while (chunk.size() < kChunk)
        chunk += "\x1b[32mok\x1b[0m line of build output 0123456789\r\n";
    chunk.resize(kChunk);
    return chunk;
}

// Reference: the host's data lines read raw off the loopback socket.
double raw_rate()
{
    unsigned short port = 0;
    int lfd = listen_loopback(port);
    auto line = dump_json(Json { { "data", output_chunk() }, { "sid", "bench" }, { "type", "data" } }) + "\n";
    std::thread writer([&] {
        int c = ::accept(lfd, nullptr, nullptr);
        for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
            send_all(c, line);
        ::close(c);
    });
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    auto start = Clock::now();
    char buf[65536];
    while (::recv(fd, buf, sizeof buf, 0) > 0) { }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(fd);
    ::close(lfd);
    return static_cast<double>(kTotal) / secs;
}

} // namespace

int main()
{
    auto root = fs::temp_directory_path() / ("qv-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    auto discovery = root / "pty-host-v2.json";

    double reference = raw_rate();

    // Through the launcher: a stand-in host greets, then streams the same data lines.
    unsigned short port = 0;
    int lfd = listen_loopback(port);
    (void)write_file_atomic(discovery, dump_json(Json { { "port", port }, { "token", "bench" } }));
    auto* app = new App();
    app->local.client_id.set("c-bench");
    std::atomic<std::size_t> bytes { 0 }, events { 0 };
    std::atomic<std::int64_t> last_event_ns { 0 };
    app->events.subscribe([&](const std::string& name, const Json& payload) {
        if (name == "console-data") {
            bytes += payload["data"].get_ref<const std::string&>().size();
            ++events;
            last_event_ns = Clock::now().time_since_epoch().count();
        }
    });
    std::atomic<bool> sent_all { false };
    auto line = dump_json(Json { { "data", output_chunk() }, { "sid", "bench" }, { "type", "data" } }) + "\n";
    std::thread host([&] {
        int c = ::accept(lfd, nullptr, nullptr);
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0); // the hello
        send_all(c, dump_json(Json { { "proto", 2 }, { "sessions", Json::array() }, { "type", "hello" }, { "version", kVersion } }) + "\n");
        for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
            send_all(c, line);
        sent_all = true;
        std::this_thread::sleep_for(std::chrono::seconds(600));
        ::close(c);
    });
    auto start = Clock::now();
    app->tasks.spawn([app, discovery](const StopSignal& stop) { local::host_client_loop(*app, discovery, stop); });
    // Delivery has ended once everything was sent and no event came for a while (output beyond
    // the per-console backlog is dropped by design, so the byte count may stay below the total).
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto last = Clock::time_point(Clock::duration(last_event_ns.load()));
        if (bytes >= kTotal || (sent_all && events > 0 && Clock::now() - last > std::chrono::milliseconds(300)))
            break;
        if (Clock::now() - start > std::chrono::seconds(120))
            break;
    }
    auto end = Clock::time_point(Clock::duration(last_event_ns.load()));
    double secs = std::chrono::duration<double>(end - start).count();
    double rate = static_cast<double>(bytes.load()) / secs;
    double event_rate = static_cast<double>(events.load()) / secs;

    std::printf("host raw output:        %10.1f MiB/s\n", reference / (1 << 20));
    std::printf("console-data delivered: %10.1f MiB/s, %8.1f events/s (%zu of %zu bytes in %zu events)\n",
        rate / (1 << 20), event_rate, bytes.load(), kTotal, events.load());
    std::printf("ratio to raw output:    %10.3f\n", rate / reference);
    std::fflush(stdout);
    fs::remove_all(root);
    std::_Exit(0); // the host stand-in and the client thread never end by themselves
}
