// The terminal host's shared state and the records it keeps.
#pragma once

#include "agents/agent_discovery.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "hostproto/protocol.hpp"
#include "os/pty.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::ptyhost {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Every time limit of the host. The defaults are the ones the host runs with; tests that run
// the host in-process pass shorter ones.
struct HostTiming {
    Millis monitor_tick { 400 };
    Millis idle_limit { 300000 }; // retire after more than this with no session and no launcher
    Millis hook_answer_wait { 30000 };
    // Session driver.
    Millis shell_wait { 2500 };
    Millis shell_poll { 50 };
    Millis earliest_typing { 700 };
    Millis agent_wait { 90000 };
    Millis agent_poll { 200 };
    Millis quiet_output { 3000 };
    Millis quiet_since_start { 12000 };
    Millis prompt_check { 6000 };
    Millis prompt_poll { 250 };
    Millis prompt_retry_pause { 3000 };
    Millis driver_paste_settle { 400 };
    Millis paste_settle { 300 };
    Millis no_prompt_tail { 20000 };
    // A connection must send its whole first (token) line within this.
    Millis first_line { 10000 };
    // Looking for the coding agent before a session starts.
    local::DiscoveryTiming discovery;
};

// Connections that have not yet sent their token line; more are closed at once, so a local
// process cannot exhaust the host's threads and descriptors.
inline constexpr std::size_t kMaxUnauthenticated = 16;

inline constexpr std::size_t kMaxSavedHooks = 50;
// A launcher whose connection has this much output queued and unsent is not reading: it is
// disconnected (it gets everything again in the next hello) instead of growing the host without
// bound.
inline constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;

// One launcher's unbounded-in-count line queue. The registry holds the sending side, the
// launcher's writer thread the receiving side. While nothing is queued and the writer is idle, a
// pushed line is first offered to the socket without waiting: output then reaches the launcher
// without waking the writer for each piece, and whatever the socket does not take at once is
// queued for the writer as usual, so a slow launcher never holds up the pusher.
class LineChannel {
public:
    using Line = std::shared_ptr<const std::string>;

    // False when the writer has stopped (or the queue overflowed, which stops it).
    bool push(const Line& line);
    // The registry let go: the writer sends what is queued, then stops.
    void close_sender();
    // Blocks until lines are queued and takes them (at most max_lines); false when the sender is
    // gone and the queue is empty, or when the writer was stopped. The writer counts as busy
    // from taking lines until it asks again.
    bool pop_all(std::vector<Line>& out, std::size_t max_lines);
    // The writer stops: later pushes are refused. `fd` is the socket it was writing to, shut
    // down by an overflow while it is registered here.
    void set_socket(int fd);
    void stop();

private:
    // Stops the channel because its connection failed or overflowed (the lock is held).
    void fail_locked();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Line> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_sender_closed = false;
    bool m_stopped = false;
    bool m_writer_busy = false;
    int m_socket = -1;
};

// Carries one answer from a launcher's hook-result to the waiting hook connection.
class OneShot {
public:
    bool send(Json value);
    // The value, or none after `limit` or when the sending side is gone.
    std::optional<Json> wait_for(Millis limit);
    void drop_sender();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<Json> m_value;
    bool m_sender_gone = false;
};

// One running session.
struct HostSession {
    std::string sid;
    std::string cwd;
    std::string started_at;
    std::optional<std::string> name;
    std::atomic<bool> alive { true };
    std::atomic<std::uint64_t> last_output_ms { 0 };
    std::mutex writer_mutex;
    std::unique_ptr<os::PtyWriter> writer;
    std::mutex console_mutex;
    std::unique_ptr<os::MasterPty> console;
    std::mutex child_mutex;
    std::unique_ptr<os::Child> child;
    Locked<std::string> scrollback;
    std::atomic<bool> finished { false };
};

struct SessionTable {
    std::map<std::string, std::shared_ptr<HostSession>> map;
    std::set<std::string> starting; // sids being started, counted against the limit
};

struct LauncherEntry {
    std::uint64_t id;
    std::shared_ptr<LineChannel> channel;
};

struct PtyHostState {
    std::atomic<std::size_t> unauthenticated { 0 };
    std::string hook_addr;
    std::string token;
    fs::path discovery_path;
    HostTiming timing;
    std::string executable; // path of the running program, for the hook helpers; empty if unknown
    Locked<SessionTable> sessions;
    Locked<std::vector<LauncherEntry>> launchers;
    Locked<std::vector<std::pair<std::string, std::string>>> reports;
    Locked<std::vector<std::pair<std::string, Json>>> saved_hooks;
    Locked<std::optional<std::string>> owner_fp;
    std::atomic<std::uint64_t> next_connection_id { 1 };
    Locked<std::map<std::uint64_t, std::shared_ptr<OneShot>>> pending_hooks;
    std::atomic<std::uint64_t> next_hook_id { 1 };
    Locked<Clock::time_point> last_activity;
};

} // namespace qv::ptyhost
