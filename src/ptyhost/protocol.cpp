#include "ptyhost/protocol.hpp"

#include "core/fs.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::ptyhost {

namespace {
    Json name_or_null(const std::optional<std::string>& name) { return name ? Json(*name) : Json(nullptr); }
}

Json hello_request(std::string_view token, std::string_view fp)
{
    return Json { { "fp", fp }, { "op", op::hello }, { "token", token } };
}

Json hook_hello_request(std::string_view token)
{
    return Json { { "hook", true }, { "op", op::hello }, { "token", token } };
}

Json spawn_request(std::string_view sid, const std::optional<std::string>& name, const std::optional<std::string>& cwd,
    std::string_view prompt)
{
    Json j { { "op", op::spawn }, { "prompt", prompt }, { "sid", sid } };
    if (name)
        j["name"] = *name;
    if (cwd)
        j["cwd"] = *cwd;
    return j;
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

void append_json_escaped(std::string& out, std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
}

std::string data_line(std::string_view sid, std::string_view data)
{
    std::string out;
    out.reserve(data.size() + data.size() / 8 + sid.size() + 40);
    out += "{\"data\":\"";
    append_json_escaped(out, data);
    out += "\",\"sid\":\"";
    append_json_escaped(out, sid);
    out += "\",\"type\":\"data\"}\n";
    return out;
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

LineReader::LineReader(int fd, std::size_t max_line)
    : m_fd(fd)
    , m_max_line(max_line)
{
}

Result<std::optional<std::string>> LineReader::next_line()
{
    std::size_t scanned = m_pos;
    for (;;) {
        auto nl = m_buf.find('\n', scanned);
        if (nl != std::string::npos) {
            std::string line = m_buf.substr(m_pos, nl - m_pos);
            m_pos = nl + 1;
            if (m_pos > kReadBufferBytes * 4 && m_pos * 2 > m_buf.size()) {
                m_buf.erase(0, m_pos);
                m_pos = 0;
            }
            if (line.size() > m_max_line)
                return fail("the line is too long");
            if (!is_valid_utf8(line))
                return fail("stream did not contain valid UTF-8");
            return std::optional<std::string>(std::move(line));
        }
        scanned = m_buf.size();
        if (scanned - m_pos > m_max_line)
            return fail("the line is too long");
        if (m_eof) {
            if (m_pos >= m_buf.size())
                return std::optional<std::string>();
            std::string line = m_buf.substr(m_pos);
            m_pos = m_buf.size();
            if (!is_valid_utf8(line))
                return fail("stream did not contain valid UTF-8");
            return std::optional<std::string>(std::move(line));
        }
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            scanned -= m_pos;
            m_pos = 0;
        }
        int wait_ms = m_timeout_ms;
        if (m_deadline) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return fail("timed out");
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
                return fail("timed out");
        }
        char chunk[kReadBufferBytes];
        ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            m_eof = true;
        else
            m_buf.append(chunk, static_cast<std::size_t>(n));
    }
}

void append_scrollback_unlocked(std::string& text, std::string_view add)
{
    text.append(add);
    if (text.size() <= kScrollbackKeep + kScrollbackSlack)
        return;
    std::size_t cut = text.size() - kScrollbackKeep;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        ++cut;
    text.erase(0, cut);
}

void append_scrollback(Locked<std::string>& scrollback, std::string_view add)
{
    scrollback.with([&](std::string& text) { append_scrollback_unlocked(text, add); });
}

} // namespace qv::ptyhost
