#include "local/host_socket.hpp"

#include "core/fs.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::local {

void Fd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<Fd> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return fail_os(errno);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS)
            return fail_os(errno);
        pollfd p { fd.get(), POLLOUT, 0 };
        int r;
        do
            r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (r < 0 && errno == EINTR);
        if (r < 0)
            return fail_os(errno);
        if (r == 0)
            return fail("connection timed out");
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
            return fail_os(err);
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Result<Fd> duplicate(const Fd& fd)
{
    int d = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return fail_os(errno);
    return Fd(d);
}

LineReader::Status LineReader::read_line(std::string& line, std::optional<std::chrono::milliseconds> limit)
{
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit)
        deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
        for (std::size_t i = m_pos; i < m_len; ++i) {
            if (m_buf[i] == '\n') {
                m_partial.append(m_buf + m_pos, i - m_pos);
                m_pos = i + 1;
                line = std::move(m_partial);
                m_partial.clear();
                if (line.size() > m_max_line)
                    return Status::Error;
                if (!is_valid_utf8(line))
                    return Status::Error;
                return Status::Line;
            }
        }
        m_partial.append(m_buf + m_pos, m_len - m_pos);
        m_pos = m_len = 0;
        if (m_partial.size() > m_max_line)
            return Status::Error;
        if (deadline) {
            pollfd p { m_fd, POLLIN, 0 };
            int r;
            do {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return Status::TimedOut;
                r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
            } while (r < 0 && errno == EINTR);
            if (r == 0)
                return Status::TimedOut;
            if (r < 0)
                return Status::Error;
        }
        ssize_t n;
        do
            n = ::recv(m_fd, m_buf, sizeof m_buf, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return Status::Error;
        if (n == 0)
            return m_partial.empty() ? Status::End : Status::Error; // hung up mid-line
        m_len = static_cast<std::size_t>(n);
    }
}

} // namespace qv::local
