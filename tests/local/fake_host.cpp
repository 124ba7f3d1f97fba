#include "fake_host.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::testing {

FakeHost::FakeHost(fs::path discovery, Json hello, std::string token)
    : m_discovery(std::move(discovery))
    , m_token(std::move(token))
    , m_hello(std::move(hello))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    fs::create_directories(m_discovery.parent_path());
    (void)write_file_atomic(m_discovery,
        dump_json(Json {
            { "pid", 1 }, { "port", m_port }, { "proto", 2 }, { "token", m_token }, { "version", QV_VERSION } }));
    m_thread = std::thread([this] { serve(); });
}

FakeHost::~FakeHost()
{
    // End every connection accepted so far, greeted or not: serve() may be blocked reading any
    // of them, and a launcher that never sends its hello would otherwise keep it there.
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
}

void FakeHost::set_hello(Json hello)
{
    std::lock_guard lock(m_mutex);
    m_hello = std::move(hello);
}

void FakeHost::send(const Json& message)
{
    std::lock_guard lock(m_mutex);
    if (m_client < 0)
        return;
    auto line = dump_json(message) + "\n";
    (void)!::send(m_client, line.data(), line.size(), MSG_NOSIGNAL);
}

void FakeHost::send_raw(const std::string& bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_client >= 0)
        (void)!::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeHost::hang_up()
{
    std::lock_guard lock(m_mutex);
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
}

std::vector<Json> FakeHost::received()
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool FakeHost::wait_for(const std::function<bool(const std::vector<Json>&)>& pred, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, limit, [&] { return pred(m_received); });
}

std::optional<Json> FakeHost::wait_op(const std::string& op, std::chrono::milliseconds limit)
{
    std::optional<Json> found;
    wait_for(
        [&](const std::vector<Json>& lines) {
            for (auto& l : lines)
                if (l.value("op", "") == op) {
                    found = l;
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

void FakeHost::serve()
{
    while (!m_stop) {
        int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (!m_stop && (errno == EINTR || errno == ECONNABORTED))
                continue;
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) {
                ::close(c);
                return;
            }
            m_open.insert(c);
        }
        ++m_connections;
        std::string buf;
        bool greeted = false;
        char chunk[4096];
        for (;;) {
            auto n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                auto line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                auto j = parse_json_lenient(line).value_or(Json(line));
                std::lock_guard lock(m_mutex);
                m_received.push_back(j);
                m_cv.notify_all();
                if (!greeted) {
                    greeted = true;
                    if (!j.is_object() || j.value("token", "") != m_token) {
                        ::shutdown(c, SHUT_RDWR);
                        break;
                    }
                    Json hello = m_hello;
                    if (!hello.contains("type"))
                        hello["type"] = "hello";
                    if (!hello.contains("proto"))
                        hello["proto"] = 2;
                    if (!hello.contains("version"))
                        hello["version"] = QV_VERSION;
                    if (!hello.contains("sessions"))
                        hello["sessions"] = Json::array();
                    auto out = dump_json(hello) + "\n";
                    (void)!::send(c, out.data(), out.size(), MSG_NOSIGNAL);
                    m_client = c;
                }
            }
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_client == c)
                m_client = -1;
            m_open.erase(c);
        }
        ::close(c);
    }
}

} // namespace qv::testing
