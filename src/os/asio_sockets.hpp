// Asio sockets that are close-on-exec from the moment they exist. Asio itself opens sockets with
// plain socket() and accepts with plain accept(), so a program started by another thread at the
// wrong moment would get a copy and keep the connection open after we close it. These open,
// and accept, with the flag given to the system call itself.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace qv::os {

namespace asio_sockets_detail {
    inline int open_socket(int family, int type, int protocol, boost::system::error_code& ec)
    {
        int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
        if (fd < 0)
            ec.assign(errno, boost::system::system_category());
        return fd;
    }
}

// Opens `socket` (a socket or an acceptor that is not open yet) for `protocol`.
template <class Socket, class Protocol>
void open_cloexec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec)
{
    ec.clear();
    int fd = asio_sockets_detail::open_socket(protocol.family(), protocol.type(), protocol.protocol(), ec);
    if (fd < 0)
        return;
    socket.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
}

// Accepts the next connection on `acceptor` and calls handler(error_code, tcp::socket). The
// acceptor must stay alive until the handler has run; closing it ends the wait with
// operation_aborted.
template <class Handler> void async_accept_cloexec(boost::asio::ip::tcp::acceptor& acceptor, Handler handler)
{
    using boost::asio::ip::tcp;
    boost::system::error_code ec;
    // The wait below may wake for a connection the peer has already given up on: accepting must
    // then fail at once instead of blocking the event loop.
    if (!acceptor.native_non_blocking())
        acceptor.native_non_blocking(true, ec);
    acceptor.async_wait(
        tcp::acceptor::wait_read, [&acceptor, handler = std::move(handler)](boost::system::error_code ec) mutable {
            if (ec) {
                handler(ec, tcp::socket(acceptor.get_executor()));
                return;
            }
            int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                int err = errno;
                if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) {
                    async_accept_cloexec(acceptor, std::move(handler));
                    return;
                }
                handler(boost::system::error_code(err, boost::system::system_category()),
                    tcp::socket(acceptor.get_executor()));
                return;
            }
            tcp::socket socket(acceptor.get_executor());
            tcp::endpoint local = acceptor.local_endpoint(ec);
            if (!ec)
                socket.assign(local.protocol(), fd, ec);
            if (ec)
                ::close(fd);
            handler(ec, std::move(socket));
        });
}

} // namespace qv::os
