// The launcher's record of one terminal-host session and its connection to the terminal host.
#pragma once

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "core/tasks.hpp"
#include "core/unique_fd.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::local {

// One session as this launcher knows it. Replaced whole, never edited, except its scrollback.
struct LocalSession {
    std::string sid;
    std::string cwd;
    std::string started_at;
    std::optional<std::string> name;
    std::shared_ptr<Locked<std::string>> scrollback = std::make_shared<Locked<std::string>>();
};

// The write side of the terminal-host connection (its own duplicate of the socket). Requests are
// queued and written in order by the connection's writer, a task of the application, so no
// caller (the window thread least of all) ever waits for the socket.
class HostConnection {
public:
    explicit HostConnection(int fd)
        : m_fd(fd)
    {
    }
    ~HostConnection() { close(); }
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Queues one request: compact JSON and "\n". False once the connection has failed or was
    // closed (nothing is queued then).
    bool send(const Json& value);
    // Ends the connection: the writer stops after the write under way, and the socket is shut
    // down, so the reading side sees the end at once. Queued requests are dropped.
    void close();
    // The writer's body: writes the queue until close(), a failed write (the socket is then
    // shut down) or the stop of its group.
    void run_writer(const StopSignal& stop);
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::string> m_queue;
    bool m_closed = false;
};

// Starts the connection's writer in `tasks`; a group that has stopped closes the connection.
void start_host_writer(TaskGroup& tasks, std::shared_ptr<HostConnection> connection);

} // namespace qv::local
