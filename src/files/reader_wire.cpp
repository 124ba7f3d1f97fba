#include "files/reader_wire.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace qv::files::reader_wire {

std::size_t frame_length(std::string_view head)
{
    auto b = reinterpret_cast<const unsigned char*>(head.data());
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::size_t>(b[3]) << 24);
}

Result<void> send_frame(int sock, std::string_view body, int fd)
{
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    frame.append(body);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        iovec iov { frame.data() + sent, frame.size() - sent };
        msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (sent == 0 && fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::optional<Frame>> receive_frame(int sock, std::size_t max)
{
    Frame frame;
    std::string head(4, '\0');
    std::size_t got = 0, want = 4;
    bool in_body = false;
    for (;;) {
        std::string& to = in_body ? frame.body : head;
        if (got == want) {
            if (in_body)
                return std::optional<Frame>(std::move(frame));
            want = frame_length(head);
            if (want > max)
                return fail("a frame of " + std::to_string(want) + " bytes is too long");
            frame.body.resize(want);
            in_body = true;
            got = 0;
            continue;
        }
        iovec iov { to.data() + got, want - got };
        msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // One descriptor per frame: any other is closed at once.
                if (frame.fd)
                    ::close(fd);
                else
                    frame.fd.reset(fd);
            }
        }
        if (n == 0) {
            if (!in_body && got == 0)
                return std::optional<Frame>();
            return fail("the pipe ended inside a frame");
        }
        got += static_cast<std::size_t>(n);
    }
}

} // namespace qv::files::reader_wire
