// The terminal host's wire protocol: one compact JSON object per line over loopback TCP.
//
// Both sides use this header: the terminal host (src/ptyhost), the window application's host
// client (src/local, src/consoles) and the hook client (src/hook). Every object is written with its keys in ascending
// byte order (nlohmann::json keeps object keys sorted, so builders return plain Json). Readers accept any key order and
// take defaults for missing or mistyped fields.
//
// Launcher -> host requests (key "op"):
//   hello        {fp, op, token}                      first line of a launcher connection
//   hello (hook) {hook: true, op, token}              first line of a hook connection
//   spawn        {cwd|null, name|null, op, prompt, sid}
//   write        {data, op, sid}
//   paste        {data, op, sid}
//   resize       {cols, op, rows, sid}
//   kill         {op, sid}
//   owner        {fp, op}
//   snapshot     {op, sid}
//   retire       {op}
//   hook-result  {id, ok, op, text}
//   hook         {op, payload, sid}                   hook connections only
//
// Host -> launcher messages (key "type"); everything after "hello" goes to every launcher:
//   hello        {hooks: [{payload, sid}], pid, proto: 2, reports: [{outcome, sid}],
//                 sessions: [{cwd, name|null, scrollback, sid, startedAt}], type, version}
//   started      {cwd, name|null, sid, startedAt, type}
//   data         {data, sid, type}
//   done         {outcome, sid, type}
//   gone         {sid, type}
//   start-failed {message, sid, type}
//   undelivered  {sid, type, why}
//   snapshot     {data, found, sid, type} and, only when found, {alive, quietMs}
//   hook         {id, payload, sid, type}
// Host -> hook client: {proto: 2, type: "hook-hello"}, then one answer {ok, text} per "hook".
//
// Output frames: a launcher that says `frames: true` in its hello gets every "data" message as a
// frame instead of a JSON line: the same sid and text, without JSON escaping, which is most of
// the cost of output on both sides. A frame is the byte 0x1E (which never begins a JSON line),
// "d", the sid's and the text's byte lengths as 4-byte little-endian numbers, the sid and the
// text; no line feed follows. Every other message stays a JSON line, and a launcher that does not
// ask (or a host that does not know frames, which ignores the key) speaks lines only.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "core/version.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::hostproto {

inline constexpr int kProtocolVersion = 2;
// Name of the discovery file in the application data directory.
inline constexpr const char* kDiscoveryFileName = "pty-host-v2.json";
// The host reports the version of the program it runs from; a launcher of another version
// retires an idle host so that the next one runs its own code.
inline constexpr const char* kHostVersion = kVersion;
// Sessions one host runs at once (the launcher refuses more before asking).
inline constexpr std::size_t kMaxSessions = 3;

// Scrollback cap shared by host and launcher: past kScrollbackKeep + kScrollbackSlack bytes
// only the last kScrollbackKeep are kept (cut on a character boundary).
inline constexpr std::size_t kScrollbackKeep = 200000;
inline constexpr std::size_t kScrollbackSlack = 65536;

// Lines longer than this are refused as a read error (the connection ends); a big paste
// still fits comfortably.
inline constexpr std::size_t kMaxLineBytes = 32u * 1024 * 1024;
// The first line of a connection may not be longer than this: it is read before the peer has
// shown the token.
inline constexpr std::size_t kMaxFirstLineBytes = 64 * 1024;
inline constexpr std::size_t kReadBufferBytes = 8192;
// What one read of a connection takes at most: a host sends output in writes of up to 64 KB,
// which one read then takes whole.
inline constexpr std::size_t kSocketReadBytes = 65536;

namespace op {
    inline constexpr const char* hello = "hello";
    inline constexpr const char* spawn = "spawn";
    inline constexpr const char* write = "write";
    inline constexpr const char* paste = "paste";
    inline constexpr const char* resize = "resize";
    inline constexpr const char* kill = "kill";
    inline constexpr const char* owner = "owner";
    inline constexpr const char* snapshot = "snapshot";
    inline constexpr const char* retire = "retire";
    inline constexpr const char* hook_result = "hook-result";
    inline constexpr const char* hook = "hook";
}

namespace msg {
    inline constexpr const char* hello = "hello";
    inline constexpr const char* hook_hello = "hook-hello";
    inline constexpr const char* started = "started";
    inline constexpr const char* data = "data";
    inline constexpr const char* done = "done";
    inline constexpr const char* gone = "gone";
    inline constexpr const char* start_failed = "start-failed";
    inline constexpr const char* undelivered = "undelivered";
    inline constexpr const char* snapshot = "snapshot";
    inline constexpr const char* hook = "hook";
}

// Texts the host sends.
inline constexpr const char* kNotRunningThatSession = "this terminal host is not running that session";
inline constexpr const char* kHookSavedText = "the launcher is not open here — this was saved and is sent when it is";
inline constexpr const char* kHookUnansweredText = "the launcher did not answer — this was not recorded";

// ---- launcher -> host ----
Json hello_request(std::string_view token, std::string_view fp);
// The hello of a launcher that reads output frames: {fp, frames: true, op, token}.
Json frames_hello_request(std::string_view token, std::string_view fp);
Json hook_hello_request(std::string_view token);
Json spawn_request(std::string_view sid, const std::optional<std::string>& name, const std::optional<std::string>& cwd,
    std::string_view prompt);
Json write_request(std::string_view sid, std::string_view data);
Json paste_request(std::string_view sid, std::string_view data);
Json resize_request(std::string_view sid, std::uint16_t cols, std::uint16_t rows);
Json kill_request(std::string_view sid);
Json owner_request(std::string_view fp);
Json snapshot_request(std::string_view sid);
Json retire_request();
Json hook_result_request(std::uint64_t id, bool ok, std::string_view text);
Json hook_request(std::string_view sid, const Json& payload);

// ---- host -> launcher ----
struct SessionEntry {
    std::string sid;
    std::optional<std::string> name;
    std::string cwd;
    std::string started_at; // YYYY-MM-DDTHH:MM:SSZ
    std::string scrollback;
};
Json session_entry_json(const SessionEntry& s);
// The entry as a reader sees it (missing or mistyped members read as empty / none).
SessionEntry read_session_entry(const Json& entry);
Json report_entry_json(std::string_view sid, std::string_view outcome);
Json saved_hook_json(std::string_view sid, const Json& payload);
Json hello_message(std::int64_t pid, const Json& sessions, const Json& reports, const Json& hooks);
Json hook_hello_message();
Json started_message(
    std::string_view sid, const std::optional<std::string>& name, std::string_view cwd, std::string_view started_at);
Json data_message(std::string_view sid, std::string_view data);
Json done_message(std::string_view sid, std::string_view outcome);
Json gone_message(std::string_view sid);
Json start_failed_message(std::string_view sid, std::string_view message);
Json undelivered_message(std::string_view sid, std::string_view why);
Json snapshot_missing_message(std::string_view sid);
Json snapshot_message(std::string_view sid, std::string_view data, bool alive, std::uint64_t quiet_ms);
Json hook_message(std::uint64_t id, std::string_view sid, const Json& payload);
Json hook_answer(bool ok, std::string_view text);

// True when `message` is the host's greeting in this protocol version.
bool is_host_hello(const Json& message);

// ---- discovery file ----
struct Discovery {
    std::string token;
    std::uint16_t port = 0;
    long pid = 0; // the host's process id; 0 when the file names none
};
// {"pid","port","proto","token","version"} without a line break.
std::string discovery_json(std::uint16_t port, std::string_view token, long pid);
// The file's (token, port, pid), or none when it is missing, unreadable or incomplete (a
// missing or unusable pid is 0).
std::optional<Discovery> read_discovery(const fs::path& path);
// The same for the file's text.
std::optional<Discovery> parse_discovery(std::string_view text);
// Owner fingerprint: first 8 bytes of SHA-256 of the platform token, as 16 lowercase hex
// characters.
std::string owner_fingerprint(const std::string& token);

// ---- field readers with the protocol's defaults ----
// The member as a string, else the fallback.
std::string str_field(const Json& obj, const char* key, std::string_view fallback = {});
std::optional<std::string> opt_str_field(const Json& obj, const char* key);
// A non-negative whole number, else none (negative, fractional or other types count as missing).
std::optional<std::uint64_t> uint_field(const Json& obj, const char* key);
bool bool_field(const Json& obj, const char* key, bool fallback = false);

// ---- framing ----
// Compact JSON text followed by "\n".
std::string json_line(const Json& value);
// json_line(data_message(sid, data)) for valid UTF-8 text, built without a JSON tree: output
// is the host's busiest message.
std::string data_line(std::string_view sid, std::string_view data);
// The same line appended to `out`, so that several output lines go out in one write.
void append_data_line(std::string& out, std::string_view sid, std::string_view data);
// The "data" message as an output frame, appended to `out`.
inline constexpr char kFrameMark = '\x1e';
inline constexpr std::size_t kFrameHeaderBytes = 10;
void append_data_frame(std::string& out, std::string_view sid, std::string_view data);
// Output frames (as append_data_frame writes them) made into the same messages as "data" lines,
// for launchers that read lines only.
std::string frames_as_lines(std::string_view frames);
// A "data" message read back from a line in exactly the form data_line writes (that key order, no
// white space). False for any other line, which the caller then parses as JSON; when true, `sid`
// and `data` are what parsing the line as JSON would have given. The line must be valid UTF-8, as
// every line a LineReader returns is.
struct DataLine {
    std::string sid;
    std::string data;
};
bool read_data_line(std::string_view line, DataLine& out);
// Writes all of `bytes` to a socket or pipe (never raises SIGPIPE; retries EINTR).
Result<void> write_all(int fd, std::string_view bytes);
// write_all(fd, json_line(value)).
Result<void> write_json_line(int fd, const Json& value);

// Buffered line reader over a descriptor it does not own. A line is returned without its "\n".
// A line that is not valid UTF-8 (ErrorCode::InvalidUtf8), or longer than max_line
// (ErrorCode::TooLong), is a read error.
class LineReader {
public:
    // What bytes after the last "\n" at end of stream are: a last line, or a read error (a
    // peer that hung up mid-line).
    enum class AtEnd { LastLine, Error };
    explicit LineReader(int fd, std::size_t max_line = kMaxLineBytes, AtEnd at_end = AtEnd::LastLine);
    // Milliseconds to wait for data on each read; negative waits forever (the default).
    void set_timeout_ms(int ms) { m_timeout_ms = ms; }
    void set_max_line(std::size_t n) { m_max_line = n; }
    // A point after which reading fails with "timed out", however the bytes trickle in, so a
    // silent or slow peer cannot hold the reader.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> at) { m_deadline = at; }
    // Bytes already read from the descriptor by somebody else, to be read before anything the
    // descriptor still holds; only before the first read.
    void preload(std::string bytes) { m_buf = std::move(bytes); }
    // The next line; none at end of stream; an error on a read failure or time-out
    // ("timed out", ErrorCode::TimedOut, for the latter).
    Result<std::optional<std::string>> next_line();
    // next_line() with a deadline `limit` from now for this line only.
    Result<std::optional<std::string>> next_line_within(std::chrono::milliseconds limit);

    // A line, or an output frame taken apart (a launcher that asked for frames reads with
    // next_message()). A frame's sid and data point into the reader's buffer and stay valid
    // until the next read. A frame whose parts are not valid UTF-8, whose sid and text together
    // are longer than max_line, that is not a "d" frame, or that the peer leaves unfinished, is
    // a read error.
    struct Message {
        bool frame = false;
        std::string line;
        std::string_view sid;
        std::string_view data;
    };
    Result<std::optional<Message>> next_message();

private:
    // Reads more bytes into the buffer (dropping what was taken), waiting as the time limits
    // allow; sets m_eof at the end of the stream.
    Result<void> fill();

    int m_fd;
    std::size_t m_max_line;
    AtEnd m_at_end;
    int m_timeout_ms = -1;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::string m_buf;
    std::size_t m_pos = 0;
    bool m_eof = false;
    // What each read lands in before it is appended (made on the first read).
    std::unique_ptr<char[]> m_chunk;
};

// Appends and applies the scrollback cap (the caller holds no lock on `text`).
void append_scrollback_unlocked(std::string& text, std::string_view add);
// Appends under the scrollback's lock and applies the cap.
void append_scrollback(Locked<std::string>& scrollback, std::string_view add);

} // namespace qv::hostproto
