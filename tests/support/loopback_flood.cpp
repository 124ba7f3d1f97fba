#include "support/loopback_flood.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

LoopbackFlood::LoopbackFlood(std::uint16_t port, int threads, std::function<std::string(int)> opening)
    : m_slots(static_cast<std::size_t>(threads))
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back(
            [this, port, i, bytes = opening(i)] { run(port, m_slots[static_cast<std::size_t>(i)], bytes); });
}

LoopbackFlood::~LoopbackFlood() { stop(); }

int LoopbackFlood::wait_dropped(int n) const
{
    for (int i = 0; i < 6000 && m_dropped.load() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_dropped.load();
}

void LoopbackFlood::stop()
{
    for (auto& slot : m_slots) {
        std::lock_guard lock(slot.mutex);
        slot.stopped = true;
        if (slot.fd >= 0)
            ::shutdown(slot.fd, SHUT_RDWR);
    }
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
}

void LoopbackFlood::run(std::uint16_t port, Slot& slot, const std::string& opening)
{
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        {
            std::lock_guard lock(slot.mutex);
            if (slot.stopped) {
                ::close(fd);
                return;
            }
            slot.fd = fd;
        }
        if (connected && !opening.empty())
            (void)::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
        // Whatever the listener answers is read and dropped; its end is the drop.
        char buf[4096];
        while (connected && ::recv(fd, buf, sizeof buf, 0) > 0) { }
        std::lock_guard lock(slot.mutex);
        ::close(fd);
        slot.fd = -1;
        if (slot.stopped)
            return;
        m_dropped.fetch_add(1);
    }
}

} // namespace qvtest
