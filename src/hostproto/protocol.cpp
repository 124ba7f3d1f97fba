#include "hostproto/protocol.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::hostproto {

namespace {
    Json name_or_null(const std::optional<std::string>& name) { return name ? Json(*name) : Json(nullptr); }
}

Json hello_request(std::string_view token, std::string_view fp)
{
    return Json { { "fp", fp }, { "op", op::hello }, { "token", token } };
}

Json frames_hello_request(std::string_view token, std::string_view fp)
{
    return Json { { "fp", fp }, { "frames", true }, { "op", op::hello }, { "token", token } };
}

Json hook_hello_request(std::string_view token)
{
    return Json { { "hook", true }, { "op", op::hello }, { "token", token } };
}

Json spawn_request(std::string_view sid, const std::optional<std::string>& name, const std::optional<std::string>& cwd,
    std::string_view prompt)
{
    return Json { { "cwd", name_or_null(cwd) }, { "name", name_or_null(name) }, { "op", op::spawn },
        { "prompt", prompt }, { "sid", sid } };
}

Json write_request(std::string_view sid, std::string_view data)
{
    return Json { { "data", data }, { "op", op::write }, { "sid", sid } };
}

Json paste_request(std::string_view sid, std::string_view data)
{
    return Json { { "data", data }, { "op", op::paste }, { "sid", sid } };
}

Json resize_request(std::string_view sid, std::uint16_t cols, std::uint16_t rows)
{
    return Json { { "cols", cols }, { "op", op::resize }, { "rows", rows }, { "sid", sid } };
}

Json kill_request(std::string_view sid) { return Json { { "op", op::kill }, { "sid", sid } }; }
Json owner_request(std::string_view fp) { return Json { { "fp", fp }, { "op", op::owner } }; }
Json snapshot_request(std::string_view sid) { return Json { { "op", op::snapshot }, { "sid", sid } }; }
Json retire_request() { return Json { { "op", op::retire } }; }

Json hook_result_request(std::uint64_t id, bool ok, std::string_view text)
{
    return Json { { "id", id }, { "ok", ok }, { "op", op::hook_result }, { "text", text } };
}

Json hook_request(std::string_view sid, const Json& payload)
{
    return Json { { "op", op::hook }, { "payload", payload }, { "sid", sid } };
}

Json session_entry_json(const SessionEntry& s)
{
    return Json { { "cwd", s.cwd }, { "name", name_or_null(s.name) }, { "scrollback", s.scrollback }, { "sid", s.sid },
        { "startedAt", s.started_at } };
}

SessionEntry read_session_entry(const Json& entry)
{
    return SessionEntry { str_field(entry, "sid"), opt_str_field(entry, "name"), str_field(entry, "cwd"),
        str_field(entry, "startedAt"), str_field(entry, "scrollback") };
}

Json report_entry_json(std::string_view sid, std::string_view outcome)
{
    return Json { { "outcome", outcome }, { "sid", sid } };
}

Json saved_hook_json(std::string_view sid, const Json& payload)
{
    return Json { { "payload", payload }, { "sid", sid } };
}

Json hello_message(std::int64_t pid, const Json& sessions, const Json& reports, const Json& hooks)
{
    return Json { { "hooks", hooks }, { "pid", pid }, { "proto", kProtocolVersion }, { "reports", reports },
        { "sessions", sessions }, { "type", msg::hello }, { "version", kHostVersion } };
}

Json hook_hello_message() { return Json { { "proto", kProtocolVersion }, { "type", msg::hook_hello } }; }

Json started_message(
    std::string_view sid, const std::optional<std::string>& name, std::string_view cwd, std::string_view started_at)
{
    return Json { { "cwd", cwd }, { "name", name_or_null(name) }, { "sid", sid }, { "startedAt", started_at },
        { "type", msg::started } };
}

Json data_message(std::string_view sid, std::string_view data)
{
    return Json { { "data", data }, { "sid", sid }, { "type", msg::data } };
}

Json done_message(std::string_view sid, std::string_view outcome)
{
    return Json { { "outcome", outcome }, { "sid", sid }, { "type", msg::done } };
}

Json gone_message(std::string_view sid) { return Json { { "sid", sid }, { "type", msg::gone } }; }

Json start_failed_message(std::string_view sid, std::string_view message)
{
    return Json { { "message", message }, { "sid", sid }, { "type", msg::start_failed } };
}

Json undelivered_message(std::string_view sid, std::string_view why)
{
    return Json { { "sid", sid }, { "type", msg::undelivered }, { "why", why } };
}

Json snapshot_missing_message(std::string_view sid)
{
    return Json { { "data", "" }, { "found", false }, { "sid", sid }, { "type", msg::snapshot } };
}

Json snapshot_message(std::string_view sid, std::string_view data, bool alive, std::uint64_t quiet_ms)
{
    return Json { { "alive", alive }, { "data", data }, { "found", true }, { "quietMs", quiet_ms }, { "sid", sid },
        { "type", msg::snapshot } };
}

Json hook_message(std::uint64_t id, std::string_view sid, const Json& payload)
{
    return Json { { "id", id }, { "payload", payload }, { "sid", sid }, { "type", msg::hook } };
}

Json hook_answer(bool ok, std::string_view text) { return Json { { "ok", ok }, { "text", text } }; }

bool is_host_hello(const Json& message)
{
    if (!message.is_object() || str_field(message, "type") != msg::hello)
        return false;
    auto proto = message.find("proto");
    return proto != message.end() && proto->is_number_integer() && proto->get<std::int64_t>() == kProtocolVersion;
}

std::string str_field(const Json& obj, const char* key, std::string_view fallback)
{
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::string(fallback);
}

std::optional<std::string> opt_str_field(const Json& obj, const char* key)
{
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end() && it->is_string())
            return it->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::uint64_t> uint_field(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        if (v >= 0)
            return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

bool bool_field(const Json& obj, const char* key, bool fallback)
{
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end() && it->is_boolean())
            return it->get<bool>();
    }
    return fallback;
}

std::string json_line(const Json& value)
{
    std::string s = dump_json(value);
    s.push_back('\n');
    return s;
}

std::string data_line(std::string_view sid, std::string_view data)
{
    std::string out;
    append_data_line(out, sid, data);
    return out;
}

void append_data_line(std::string& out, std::string_view sid, std::string_view data)
{
    out.reserve(out.size() + data.size() + data.size() / 8 + sid.size() + 40);
    out += "{\"data\":\"";
    append_json_escaped(out, data);
    out += "\",\"sid\":\"";
    append_json_escaped(out, sid);
    out += "\",\"type\":\"data\"}\n";
}

namespace {
    void put_u32(std::string& out, std::size_t n)
    {
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
    }

    std::size_t get_u32(const char* p)
    {
        std::size_t n = 0;
        for (int k = 3; k >= 0; --k)
            n = (n << 8) | static_cast<unsigned char>(p[k]);
        return n;
    }
}

void append_data_frame(std::string& out, std::string_view sid, std::string_view data)
{
    out.reserve(out.size() + kFrameHeaderBytes + sid.size() + data.size());
    out.push_back(kFrameMark);
    out.push_back('d');
    put_u32(out, sid.size());
    put_u32(out, data.size());
    out.append(sid);
    out.append(data);
}

std::string frames_as_lines(std::string_view frames)
{
    std::string out;
    std::size_t i = 0;
    while (frames.size() - i >= kFrameHeaderBytes && frames[i] == kFrameMark) {
        std::size_t sid_len = get_u32(frames.data() + i + 2), data_len = get_u32(frames.data() + i + 6);
        i += kFrameHeaderBytes;
        if (frames.size() - i < sid_len || frames.size() - i - sid_len < data_len)
            break;
        append_data_line(out, frames.substr(i, sid_len), frames.substr(i + sid_len, data_len));
        i += sid_len + data_len;
    }
    return out;
}

namespace {

    // Reads a JSON string's contents from s[i] (just after its opening quote) up to and over its
    // closing quote. False for what a JSON reader would refuse, and also for escaped surrogates
    // (left to the full reader).
    bool read_json_string(std::string_view s, std::size_t& i, std::string& out)
    {
        const std::size_t n = s.size();
        for (;;) {
            std::size_t run = i;
            i = json_plain_run_end(s, i);
            out.append(s.data() + run, i - run);
            if (i >= n)
                return false;
            char c = s[i++];
            if (c == '"')
                return true;
            if (c != '\\' || i >= n)
                return false;
            switch (s[i++]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (n - i < 4)
                    return false;
                char32_t cp = 0;
                for (int k = 0; k < 4; ++k) {
                    int d = hex_digit(s[i + k]);
                    if (d < 0)
                        return false;
                    cp = cp * 16 + static_cast<char32_t>(d);
                }
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    return false;
                append_utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
    }

    bool take(std::string_view s, std::size_t& i, std::string_view word)
    {
        if (s.substr(i, word.size()) != word)
            return false;
        i += word.size();
        return true;
    }
}

bool read_data_line(std::string_view line, DataLine& out)
{
    out.sid.clear();
    out.data.clear();
    out.data.reserve(line.size());
    std::size_t i = 0;
    return take(line, i, "{\"data\":\"") && read_json_string(line, i, out.data) && take(line, i, ",\"sid\":\"")
        && read_json_string(line, i, out.sid) && take(line, i, ",\"type\":\"data\"}") && i == line.size();
}

Result<void> write_all(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool is_socket = true;
    while (left > 0) {
        ssize_t n = is_socket ? ::send(fd, p, left, MSG_NOSIGNAL) : ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOTSOCK && is_socket) {
                is_socket = false;
                continue;
            }
            return fail_os(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> write_json_line(int fd, const Json& value) { return write_all(fd, json_line(value)); }

LineReader::LineReader(int fd, std::size_t max_line, AtEnd at_end)
    : m_fd(fd)
    , m_max_line(max_line)
    , m_at_end(at_end)
{
}

Result<std::optional<std::string>> LineReader::next_line_within(std::chrono::milliseconds limit)
{
    auto saved = m_deadline;
    m_deadline = std::chrono::steady_clock::now() + limit;
    auto line = next_line();
    m_deadline = saved;
    return line;
}

Result<void> LineReader::fill()
{
    if (m_pos > 0) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    for (;;) {
        int wait_ms = m_timeout_ms;
        if (m_deadline) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return fail("timed out", ErrorCode::TimedOut);
            int until = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
            wait_ms = wait_ms < 0 ? until : std::min(wait_ms, until);
        }
        if (wait_ms >= 0) {
            pollfd p { m_fd, POLLIN, 0 };
            int r;
            do
                r = ::poll(&p, 1, wait_ms);
            while (r < 0 && errno == EINTR);
            if (r < 0)
                return fail_os(errno);
            if (r == 0)
                return fail("timed out", ErrorCode::TimedOut);
        }
        if (!m_chunk)
            m_chunk = std::make_unique<char[]>(kSocketReadBytes);
        ssize_t n = ::read(m_fd, m_chunk.get(), kSocketReadBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            m_eof = true;
        else
            m_buf.append(m_chunk.get(), static_cast<std::size_t>(n));
        return {};
    }
}

Result<std::optional<std::string>> LineReader::next_line()
{
    // Bytes after m_pos already looked at for a line feed.
    std::size_t scanned = 0;
    for (;;) {
        auto nl = m_buf.find('\n', m_pos + scanned);
        if (nl != std::string::npos) {
            std::string line = m_buf.substr(m_pos, nl - m_pos);
            m_pos = nl + 1;
            if (m_pos > kReadBufferBytes * 4 && m_pos * 2 > m_buf.size()) {
                m_buf.erase(0, m_pos);
                m_pos = 0;
            }
            if (line.size() > m_max_line)
                return fail("the line is too long", ErrorCode::TooLong);
            if (!is_valid_utf8(line))
                return fail("stream did not contain valid UTF-8", ErrorCode::InvalidUtf8);
            return std::optional<std::string>(std::move(line));
        }
        scanned = m_buf.size() - m_pos;
        if (scanned > m_max_line)
            return fail("the line is too long", ErrorCode::TooLong);
        if (m_eof) {
            if (m_pos >= m_buf.size())
                return std::optional<std::string>();
            if (m_at_end == AtEnd::Error)
                return fail("the peer hung up in the middle of a line");
            std::string line = m_buf.substr(m_pos);
            m_pos = m_buf.size();
            if (!is_valid_utf8(line))
                return fail("stream did not contain valid UTF-8", ErrorCode::InvalidUtf8);
            return std::optional<std::string>(std::move(line));
        }
        TRYV(fill());
    }
}

Result<std::optional<LineReader::Message>> LineReader::next_message()
{
    for (;;) {
        if (m_pos >= m_buf.size()) {
            if (m_eof)
                return std::optional<Message>();
            // The first byte tells a frame from a line.
            TRYV(fill());
            continue;
        }
        if (m_buf[m_pos] != kFrameMark) {
            auto line = TRY(next_line());
            if (!line)
                return std::optional<Message>();
            Message m;
            m.line = std::move(*line);
            return std::optional<Message>(std::move(m));
        }
        std::size_t have = m_buf.size() - m_pos;
        if (have >= kFrameHeaderBytes) {
            const char* h = m_buf.data() + m_pos;
            if (h[1] != 'd')
                return fail("unreadable output frame");
            std::size_t sid_len = get_u32(h + 2), data_len = get_u32(h + 6);
            if (sid_len > m_max_line || data_len > m_max_line - sid_len)
                return fail("the line is too long", ErrorCode::TooLong);
            if (have - kFrameHeaderBytes >= sid_len + data_len) {
                Message m;
                m.frame = true;
                std::string_view body(m_buf.data() + m_pos + kFrameHeaderBytes, sid_len + data_len);
                m.sid = body.substr(0, sid_len);
                m.data = body.substr(sid_len);
                if (!is_valid_utf8(m.sid) || !is_valid_utf8(m.data))
                    return fail("stream did not contain valid UTF-8", ErrorCode::InvalidUtf8);
                m_pos += kFrameHeaderBytes + sid_len + data_len;
                return std::optional<Message>(std::move(m));
            }
        }
        if (m_eof)
            return fail("the peer hung up in the middle of a line");
        TRYV(fill());
    }
}

void append_scrollback_unlocked(std::string& text, std::string_view add)
{
    text.append(add);
    if (text.size() <= kScrollbackKeep + kScrollbackSlack)
        return;
    text.erase(0, utf8_boundary_at_or_after(text, text.size() - kScrollbackKeep));
}

void append_scrollback(Locked<std::string>& scrollback, std::string_view add)
{
    scrollback.with([&](std::string& text) { append_scrollback_unlocked(text, add); });
}

} // namespace qv::hostproto
