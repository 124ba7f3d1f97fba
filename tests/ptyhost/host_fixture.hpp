// Test helpers for the terminal host: a running host (the real executable, or the host code in a
// forked child with shortened timing) and a scripted peer that speaks its line protocol.
#pragma once

#include "core/json.hpp"
#include "ptyhost/host_state.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the test's temporary root.
fs::path fresh_dir(const std::string& name);
std::string fixtures_dir();
// PATH with the fake agent in front.
std::string path_with_fake_agent();

struct HostOptions {
    std::map<std::string, std::string> env; // set in the host's environment
    std::optional<ptyhost::HostTiming> timing; // run the host code in a forked child with it
    std::optional<fs::path> discovery; // default: a fresh folder's data/pty-host-v2.json
};

class Host {
public:
    explicit Host(HostOptions opts = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const fs::path& dir() const { return m_dir; }
    const fs::path& discovery() const { return m_discovery; }
    std::uint16_t port() const { return m_port; }
    const std::string& token() const { return m_token; }
    pid_t pid() const { return m_pid; }
    // The exit status once the process ended within `limit`, else none.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    fs::path m_dir;
    fs::path m_discovery;
    std::uint16_t m_port = 0;
    std::string m_token;
    pid_t m_pid = -1;
    bool m_exited = false;
};

// Starts a host process with the given options and waits for its discovery file.
class Peer {
public:
    Peer(std::uint16_t port);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send_raw(std::string_view bytes);
    void send(const Json& j);
    // The next line as JSON within the limit; none at time-out or end of stream.
    std::optional<Json> next(std::chrono::milliseconds limit = 10s);
    // Reads until a message matches; every message read is kept in seen().
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit = 15s);
    std::optional<Json> wait_type(
        const std::string& type, const std::string& sid, std::chrono::milliseconds limit = 15s);
    // Collects "data" output of a session until it contains `needle`; the collected text.
    std::string wait_output(const std::string& sid, const std::string& needle, std::chrono::milliseconds limit = 15s);
    // True when the peer closed the connection (end of stream) within the limit, with nothing read.
    bool closed_within(std::chrono::milliseconds limit, std::string* got = nullptr);
    const std::vector<Json>& seen() const { return m_seen; }
    std::string output(const std::string& sid) const;
    int fd() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
    std::string m_buf;
    std::vector<Json> m_seen;
};

// A launcher: connects and says hello; the hello answer is kept.
struct Launcher {
    Peer peer;
    Json hello;
    Launcher(const Host& host, const std::string& fp = "");
    // Waits until the host counts this connection among its launchers: it registers one just
    // after writing the hello, and a broadcast asked for through it comes back only from then on.
    void wait_registered();
};

// Hook connection: hello, then one event per call; the answer.
std::optional<Json> send_hook(const Host& host, const std::string& sid, const Json& payload);

// Spawns a session and waits for the fake agent's first screen.
void spawn_ready(Launcher& l, const std::string& sid, const std::string& cwd = "");

// Processes whose parent is `pid` and that are zombies.
int zombie_children(pid_t pid);

} // namespace qv::test
