// The terminal-host connection's line reader as both sides use it (host and launcher), fed
// through a socket, with each line (or output frame, on the launcher's side) read as that side
// reads it; never a crash, lines and frames within their cap.
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "hostproto/protocol.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
template <class Read> void through_socket(const std::uint8_t* data, std::size_t size, Read read)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    std::thread writer([&] {
        (void)qv::hostproto::write_all(sv[1], std::string_view(reinterpret_cast<const char*>(data), size));
        ::shutdown(sv[1], SHUT_WR);
    });
    read(sv[0]);
    ::shutdown(sv[0], SHUT_RDWR);
    writer.join();
    ::close(sv[0]);
    ::close(sv[1]);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    through_socket(data, size, [](int fd) {
        qv::hostproto::LineReader r(fd, 4096);
        r.set_timeout_ms(2000);
        for (;;) {
            auto line = r.next_line();
            if (!line || !*line)
                break;
            if ((*line)->size() > 4096)
                std::abort();
            if (auto j = qv::parse_json_strict(**line); j && j->is_object()) {
                (void)qv::hostproto::opt_str_field(*j, "op");
                (void)qv::hostproto::uint_field(*j, "id");
                (void)qv::dump_json(*j);
            }
        }
    });
    through_socket(data, size, [](int fd) {
        qv::hostproto::LineReader r(fd, 4096, qv::hostproto::LineReader::AtEnd::Error);
        for (;;) {
            auto line = r.next_line_within(std::chrono::milliseconds(2000));
            if (!line || !*line)
                break;
            if ((*line)->size() > 4096)
                std::abort();
            // The launcher reads the host's lines leniently, as it reads the discovery file.
            if (auto j = qv::parse_json_lenient(**line); j && j->is_object())
                (void)qv::dump_json(*j);
        }
    });
    // The launcher's reader of lines and output frames: frames within the cap, their parts UTF-8.
    through_socket(data, size, [](int fd) {
        qv::hostproto::LineReader r(fd, 4096, qv::hostproto::LineReader::AtEnd::Error);
        r.set_timeout_ms(2000);
        for (;;) {
            auto m = r.next_message();
            if (!m || !*m)
                break;
            if ((*m)->frame) {
                if ((*m)->sid.size() + (*m)->data.size() > 4096 || !qv::is_valid_utf8((*m)->sid)
                    || !qv::is_valid_utf8((*m)->data))
                    std::abort();
            } else if ((*m)->line.size() > 4096 || !qv::is_valid_utf8((*m)->line)) {
                std::abort();
            }
        }
    });
    return 0;
}
