#include "local/session.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::local {

void append_scrollback(Locked<std::string>& scrollback, std::string_view text)
{
    auto s = scrollback.lock();
    s->append(text);
    if (s->size() <= kScrollbackLimit)
        return;
    auto pos = s->size() - kScrollbackKept;
    while (pos < s->size() && (static_cast<unsigned char>((*s)[pos]) & 0xC0) == 0x80)
        ++pos;
    s->erase(0, pos);
}

HostConnection::~HostConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> HostConnection::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> HostConnection::write_json_line(const Json& value) { return write_all(dump_json(value) + "\n"); }

} // namespace qv::local
