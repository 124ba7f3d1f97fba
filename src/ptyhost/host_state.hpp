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
#include <thread>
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
    // How long a retiring host waits between its look at the discovery file and removing it;
    // tests widen that moment, which the discovery lock makes safe.
    Millis retire_pause { 0 };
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
    // Output reader. While output keeps coming (each read less than output_quiet after the one
    // before), it lets output gather for up to output_gather before passing it on, so one write
    // to the launchers carries many reads; output after a quiet spell goes out at once. A flood
    // reaches the pages every 16 ms anyway (the launcher's output tick), so a few milliseconds
    // of gathering show nowhere, while each write saved spares a launcher a wake-up and a read.
    std::chrono::microseconds output_quiet { 1000 };
    std::chrono::microseconds output_gather { 4000 };
    // How often gathered output is looked at while its reader waits: the most a flood's last
    // piece can wait beyond output_gather.
    std::chrono::microseconds output_flush_every { 4000 };
    // A connection must send its whole first (token) line within this; one that arrives while
    // kMaxUnauthenticated others are waiting gets the shorter allowance.
    Millis first_line { 10000 };
    Millis first_line_when_full { 2000 };
    // The listener hands a connection over only once it has sent something, or after about this
    // long (whole seconds; 0 hands every one over at once). A launcher and a hook client write
    // their token line right after connecting, so they come in with it, while a connection that
    // sends nothing waits in the kernel, costing the host nothing.
    std::chrono::seconds defer_accept { 3 };
    // Looking for the coding agent before a session starts.
    local::DiscoveryTiming discovery;
};

// Connections that have not yet sent their token line, held at once at most (see gate.hpp); each
// costs a descriptor and at most one first line of memory, so a local process cannot exhaust the
// host's descriptors.
inline constexpr std::size_t kMaxUnauthenticated = 64;

inline constexpr std::size_t kMaxSavedHooks = 50;
// A launcher whose connection has this much output queued and unsent is not reading: it is
// disconnected (it gets everything again in the next hello) instead of growing the host without
// bound.
inline constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;

// One launcher's unbounded-in-count line queue. The registry holds the sending side, the
// launcher's writer thread the receiving side.
//
// Lines are sent by whoever finds the channel idle: a broadcast that queues a line while nobody
// is sending becomes the sender and, once it has let go of the registry, hands the socket what
// is queued without waiting (drain). Lines queued meanwhile by other broadcasts are picked up by
// that sender and go out together in one write, so busy output costs few system calls and no
// thread switch, while a lone line (a keystroke's echo) goes out at once. Whatever the socket
// does not take at once is left to the writer thread, which waits on the socket: a slow launcher
// never holds up a broadcast.
class LineChannel {
public:
    using Line = std::shared_ptr<const std::string>;

    explicit LineChannel(bool frames = false)
        : m_frames(frames)
    {
    }
    // The launcher reads output frames (see hostproto).
    bool frames() const { return m_frames; }

    // Queues the line; false when the writer has stopped (or the queue overflowed, which stops
    // it). Sets `must_drain` when the caller has become the sender: it then calls drain(), holding
    // no other lock.
    bool push(const Line& line, bool& must_drain);
    // Sends what is queued without waiting; the rest goes to the writer thread. Only for the
    // caller that push() made the sender.
    void drain();
    // The registry let go: the writer sends what is queued, then stops.
    void close_sender();
    // Writer: blocks until lines are queued and nobody else is sending, and takes them (at most
    // max_lines); the writer is then the sender until it asks again. False when the sender is
    // gone and the queue is empty, or when the channel was stopped; nobody is sending then.
    bool pop_all(std::vector<Line>& out, std::size_t max_lines);
    // The socket queued lines are offered to; set before the first push.
    void set_socket(int fd);
    // The writer stops: later pushes are refused.
    void stop();

private:
    // Stops the channel because its connection failed or overflowed (the lock is held).
    void fail_locked();
    // Gives up the sender's part and wakes the writer if there is work for it (the lock is held).
    void release_locked();

    const bool m_frames;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Line> m_queue;
    std::size_t m_queued_bytes = 0;
    bool m_sender_closed = false;
    bool m_stopped = false;
    // Somebody (a broadcast draining, or the writer) is sending: only one at a time, so lines go
    // out in queue order.
    bool m_sending = false;
    bool m_writer_sending = false; // the sender is the writer thread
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

// Output a session's reader has gathered and not yet sent: its data frames, and when they are
// due. The reader and the flusher both append or send under the lock, so output never overtakes
// output read before it.
struct GatheredOutput {
    std::mutex mutex;
    std::string frames;
    Clock::time_point due {};
    bool watched = false; // the flusher looks at it
};

struct PtyHostState;

// Sends gathered output whose time is up while its reader waits for more. In a flood a reader
// blocks in its reads (a wait that any output ends, costing nothing per read), so when the
// output stops, nobody else would send what it gathered. One thread for the host, started by the
// first flood and stopped with the host; while any output is gathering it looks every
// output_flush_every, which stays far fewer wake-ups than reads or gatherings.
class OutputFlusher {
public:
    OutputFlusher() = default;
    OutputFlusher(const OutputFlusher&) = delete;
    OutputFlusher& operator=(const OutputFlusher&) = delete;
    ~OutputFlusher();
    // Looks after `output` until it has nothing left to send; for a reader that has just set
    // `watched`. False when the flusher cannot run (the system refused its thread, or the host
    // is stopping).
    bool watch(PtyHostState& state, const std::shared_ptr<GatheredOutput>& output);

private:
    void run(PtyHostState& state);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::shared_ptr<GatheredOutput>> m_watched;
    bool m_stop = false;
    std::thread m_thread;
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
    // Last, so that it stops before what it sends through.
    OutputFlusher flusher;
};

} // namespace qv::ptyhost
