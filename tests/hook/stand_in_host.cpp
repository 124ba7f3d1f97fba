#include "stand_in_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::test {

namespace {

    // Reads one line (without "\n"); nullopt at end of stream or when stop is set.
    std::optional<std::string> read_line(int fd, std::string& buf, const std::atomic<bool>& stop)
    {
        for (;;) {
            auto nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return line;
            }
            pollfd p { fd, POLLIN, 0 };
            int r = ::poll(&p, 1, 50);
            if (stop)
                return std::nullopt;
            if (r <= 0)
                continue;
            char tmp[4096];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                return std::nullopt;
            buf.append(tmp, static_cast<std::size_t>(n));
        }
    }

    void send_all(int fd, const std::string& s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

    // A byte every 50 ms until the client goes or the host stops.
    void drip(int fd, const std::atomic<bool>& stop)
    {
        while (!stop && ::send(fd, " ", 1, MSG_NOSIGNAL) == 1)
            ::usleep(50'000);
    }

} // namespace

StandInHost::StandInHost(std::string token)
    : m_token(std::move(token))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 16);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
}

StandInHost::~StandInHost()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

void StandInHost::set_behaviour(Behaviour b)
{
    std::lock_guard g(m_mutex);
    m_behaviour = b;
}

void StandInHost::set_answer(std::string line)
{
    if (line.empty() || line.back() != '\n')
        line += '\n';
    std::lock_guard g(m_mutex);
    m_answer = std::move(line);
}

std::vector<std::string> StandInHost::lines() const
{
    std::lock_guard g(m_mutex);
    return m_lines;
}

void StandInHost::serve()
{
    while (!m_stop) {
        pollfd p { m_listen, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        handle(fd);
        ::close(fd);
    }
}

void StandInHost::handle(int fd)
{
    std::string buf;
    auto first = read_line(fd, buf, m_stop);
    if (!first)
        return;
    Behaviour behaviour;
    std::string answer;
    {
        std::lock_guard g(m_mutex);
        m_lines.push_back(*first);
        behaviour = m_behaviour;
        answer = m_answer;
    }
    auto hello = nlohmann::json::parse(*first, nullptr, false);
    if (!hello.is_object() || !hello.contains("token") || hello["token"] != m_token)
        return; // a wrong token is refused by closing without a word
    if (behaviour == Behaviour::Reset) {
        linger l { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return; // the caller's close sends the reset
    }
    if (behaviour == Behaviour::NoGreeting) {
        while (read_line(fd, buf, m_stop)) { }
        return;
    }
    if (behaviour == Behaviour::DripGreeting) {
        drip(fd, m_stop);
        return;
    }
    send_all(fd, "{\"proto\":2,\"type\":\"hook-hello\"}\n");
    auto report = read_line(fd, buf, m_stop);
    if (!report)
        return;
    {
        std::lock_guard g(m_mutex);
        m_lines.push_back(*report);
    }
    if (behaviour == Behaviour::NoAnswer) {
        while (read_line(fd, buf, m_stop)) { }
        return;
    }
    if (behaviour == Behaviour::DripAnswer) {
        drip(fd, m_stop);
        return;
    }
    if (behaviour == Behaviour::LongAnswer) {
        send_all(fd, std::string(2u * 1024 * 1024, 'x'));
        return;
    }
    send_all(fd, answer);
}

} // namespace qv::test
