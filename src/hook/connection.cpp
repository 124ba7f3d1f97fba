#include "hook/connection.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/unique_fd.hpp"
#include "core/white_space.hpp"
#include "hostproto/protocol.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::hook {

using namespace hostproto;

namespace {

    // The host sends two lines: a fixed greeting and {"ok":…,"text":…}, whose text is a short
    // message for the agent. A line longer than this is not a host answer; refusing it keeps
    // memory bounded.
    constexpr std::size_t kMaxLine = 1024 * 1024;

    std::optional<sockaddr_storage> parse_addr(const std::string& text, socklen_t& len)
    {
        sockaddr_storage ss {};
        std::string host, port;
        if (!text.empty() && text[0] == '[') {
            auto close = text.find(']');
            if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
                return std::nullopt;
            host = text.substr(1, close - 1);
            port = text.substr(close + 2);
        } else {
            auto colon = text.rfind(':');
            if (colon == std::string::npos)
                return std::nullopt;
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        if (port.empty() || port.size() > 5)
            return std::nullopt;
        unsigned long p = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
            p = p * 10 + static_cast<unsigned long>(c - '0');
        }
        if (p > 65535)
            return std::nullopt;
        if (text[0] == '[') {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
            if (::inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) != 1)
                return std::nullopt;
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(static_cast<uint16_t>(p));
            len = sizeof(sockaddr_in6);
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
            if (::inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1)
                return std::nullopt;
            a4->sin_family = AF_INET;
            a4->sin_port = htons(static_cast<uint16_t>(p));
            len = sizeof(sockaddr_in);
        }
        return ss;
    }

    Result<void> connect_with_timeout(
        int fd, const sockaddr_storage& addr, socklen_t len, std::chrono::milliseconds limit)
    {
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
            if (errno != EINPROGRESS)
                return fail_os(errno);
            pollfd p { fd, POLLOUT, 0 };
            auto deadline = std::chrono::steady_clock::now() + limit;
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return fail_os(ETIMEDOUT);
                int n = ::poll(&p, 1, static_cast<int>(left.count()));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return fail_os(errno);
                if (n == 0)
                    return fail_os(ETIMEDOUT);
                break;
            }
            int err = 0;
            socklen_t elen = sizeof err;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0)
                return fail_os(errno);
            if (err != 0)
                return fail_os(err);
        }
        ::fcntl(fd, F_SETFL, flags);
        return {};
    }

    // A failure of the connection once it is up (a reset, a broken pipe) says whose it was.
    Error dropped(const Error& error) { return Error(kDroppedPrefix + error.message, error.code, error.os_errno); }

    // The next line of the host; end of stream reads as an empty line. The reader's deadline
    // (the whole exchange's) ends a wait however the bytes trickle in.
    Result<std::string> read_line(LineReader& reader)
    {
        auto line = reader.next_line();
        if (!line) {
            if (line.error().is(ErrorCode::TooLong))
                return fail("the terminal host sent a line that is too long", ErrorCode::TooLong);
            if (line.error().is(ErrorCode::TimedOut))
                return fail(kNoAnswerText, ErrorCode::TimedOut);
            return fail_with(dropped(line.error()));
        }
        return line->value_or(std::string());
    }

    // A write may wait only as long as the exchange has left: a host that stops reading cannot
    // hold the client either.
    Result<void> write_line_by(int fd, const Json& message, std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail(kNoAnswerText, ErrorCode::TimedOut);
        timeval tv {};
        tv.tv_sec = static_cast<time_t>(left.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        auto written = write_json_line(fd, message);
        if (!written && (written.error().is_os(EAGAIN) || written.error().is_os(EWOULDBLOCK)))
            return fail(kNoAnswerText, ErrorCode::TimedOut);
        if (!written)
            return fail_with(dropped(written.error()));
        return written;
    }

} // namespace

Result<HookAnswer> send_report(const std::string& addr, const std::string& token, const std::string& sid,
    const Json& payload, const HookTiming& timing, std::optional<std::chrono::steady_clock::time_point> until)
{
    // One deadline for the whole exchange (greeting, report, answer), so a host that sends a
    // byte now and then without ending a line cannot hold the client past it.
    const auto deadline = until.value_or(std::chrono::steady_clock::now() + timing.read_timeout);
    socklen_t len = 0;
    auto sa = parse_addr(addr, len);
    if (!sa)
        return fail("cannot make sense of the hook address " + addr);

    UniqueFd sock(::socket(sa->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock)
        return fail("could not reach the terminal host: " + last_os_error());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto connected = connect_with_timeout(sock.get(), *sa, len, std::min(timing.connect_timeout, left));
    if (!connected)
        return fail("could not reach the terminal host: " + connected.error().message);

    UniqueFd reader_fd(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader_fd)
        return fail_os(errno);
    LineReader reader(reader_fd.get(), kMaxLine);
    reader.set_deadline(deadline);

    TRYV(write_line_by(sock.get(), hook_hello_request(token), deadline));
    TRY(read_line(reader)); // the host's greeting; its content does not matter
    TRYV(write_line_by(sock.get(), hook_request(sid, payload), deadline));
    auto line = read_line(reader);
    reader_fd.reset();
    sock.reset();
    // A read that failed or ran out of time is the host not answering; a line longer than any
    // answer says so.
    if (!line && (line.error().is(ErrorCode::TooLong) || line.error().is(ErrorCode::Os)))
        return tl::unexpected(line.error());
    if (!line)
        return fail(kNoAnswerText);

    std::string_view text = trim_white_space(*line);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        return fail(kUnreadableAnswerText);
    auto parsed = parse_json_lenient(text);
    if (!parsed)
        return fail(kUnreadableAnswerText);
    const Json& answer = *parsed;
    HookAnswer out;
    if (answer.is_object()) {
        auto ok = answer.find("ok");
        auto t = answer.find("text");
        out.ok = ok != answer.end() && ok->is_boolean() && ok->get<bool>();
        if (t != answer.end() && t->is_string())
            out.text = t->get<std::string>();
    }
    return out;
}

} // namespace qv::hook
