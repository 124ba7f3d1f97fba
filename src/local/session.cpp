#include "local/session.hpp"

#include "hostproto/protocol.hpp"

#include <sys/socket.h>

namespace qv::local {

bool HostConnection::send(const Json& value)
{
    auto line = hostproto::json_line(value);
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_queue.push_back(std::move(line));
    }
    m_queued.notify_one();
    return true;
}

void HostConnection::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        m_queue.clear();
    }
    m_queued.notify_all();
    // Shutting the socket down (not only closing this duplicate) ends a write under way and
    // lets the reading side of the terminal-host client see the end at once.
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

void HostConnection::run_writer(const StopSignal& stop)
{
    auto waker = stop.on_stop([this] { close(); });
    for (;;) {
        std::string line;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return m_closed || !m_queue.empty(); });
            if (m_closed)
                return;
            line = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!hostproto::write_all(m_fd.get(), line)) {
            close();
            return;
        }
    }
}

void start_host_writer(TaskGroup& tasks, std::shared_ptr<HostConnection> connection)
{
    if (!tasks.spawn([connection](const StopSignal& stop) { connection->run_writer(stop); }))
        connection->close();
}

} // namespace qv::local
