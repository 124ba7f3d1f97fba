#include "ptyhost/gate.hpp"

#include "core/encode.hpp"
#include "core/utf8.hpp"
#include "hostproto/protocol.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace qv::ptyhost {

using namespace hostproto;

namespace {
    // Newcomers taken per round of the door, so that those already waiting are read in between.
    constexpr int kAcceptsPerRound = 64;
    // How long a listener that ran out of descriptors (or memory) rests before it accepts again.
    constexpr Millis kAcceptPause { 50 };
}

FirstLineGate::FirstLineGate(int listener, std::string token, const HostTiming& timing)
    : m_listener(listener)
    , m_token(std::move(token))
    , m_timing(timing)
{
    int flags = ::fcntl(listener, F_GETFL);
    if (flags >= 0)
        ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
    // A connection reaches accept only once it has sent something (or after this long).
    int defer = static_cast<int>(m_timing.defer_accept.count());
    if (defer > 0)
        ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer);
}

FirstLineGate::Look FirstLineGate::judge(Waiting& peer, std::size_t line_end)
{
    std::string_view line = std::string_view(peer.bytes).substr(0, line_end);
    if (line.size() > kMaxFirstLineBytes || !is_valid_utf8(line))
        return Look::Refused;
    auto hello = parse_json_lenient(line);
    if (!hello || !hello->is_object())
        return Look::Refused;
    auto it = hello->find("token");
    if (it == hello->end() || !it->is_string() || !constant_time_equal(it->get_ref<const std::string&>(), m_token))
        return Look::Refused;
    std::string rest = line_end < peer.bytes.size() ? peer.bytes.substr(line_end + 1) : std::string();
    m_presented.push_back(PresentedPeer { std::move(peer.socket), std::move(*hello), std::move(rest) });
    return Look::Presented;
}

FirstLineGate::Look FirstLineGate::look(Waiting& peer)
{
    std::size_t scanned = 0;
    char chunk[16384];
    for (;;) {
        auto nl = peer.bytes.find('\n', scanned);
        if (nl != std::string::npos)
            return judge(peer, nl);
        scanned = peer.bytes.size();
        if (scanned > kMaxFirstLineBytes)
            return Look::Refused;
        // Never more than the longest first line and its line feed: a line's worth of memory.
        std::size_t want = std::min(sizeof chunk, kMaxFirstLineBytes + 1 - scanned);
        ssize_t n = ::recv(peer.socket.get(), chunk, want, MSG_DONTWAIT);
        if (n > 0) {
            peer.bytes.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) // what came before the end of the stream is the last line
            return peer.bytes.empty() ? Look::Refused : judge(peer, peer.bytes.size());
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Look::Waiting : Look::Refused;
    }
}

void FirstLineGate::make_room()
{
    auto silent = [](const Waiting& w) { return w.bytes.empty(); };
    for (;;) {
        auto victim = std::find_if(m_waiting.begin(), m_waiting.end(), silent);
        bool any_silent = victim != m_waiting.end();
        if (!any_silent)
            victim = m_waiting.begin();
        // The last look: a token line that has come in meanwhile lets it in instead (which makes
        // room as well), and one that has begun a line is no longer the silent one to go.
        auto seen = look(*victim);
        if (seen == Look::Waiting && any_silent && !victim->bytes.empty())
            continue;
        m_waiting.erase(victim);
        return;
    }
}

void FirstLineGate::accept_newcomers(Clock::time_point now)
{
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_accept_paused_until = now + kAcceptPause;
            return;
        }
        Waiting peer { UniqueFd(fd), {}, now + m_timing.first_line };
        if (look(peer) != Look::Waiting)
            continue;
        if (m_waiting.size() >= kMaxUnauthenticated) {
            make_room();
            peer.deadline = now + std::min(m_timing.first_line, m_timing.first_line_when_full);
        }
        m_waiting.push_back(std::move(peer));
    }
}

PresentedPeer FirstLineGate::next()
{
    std::vector<pollfd> fds;
    while (m_presented.empty()) {
        auto now = Clock::now();
        bool accepting = now >= m_accept_paused_until;
        auto wake = accepting ? Clock::time_point::max() : m_accept_paused_until;
        fds.clear();
        fds.push_back(pollfd { accepting ? m_listener.get() : -1, POLLIN, 0 });
        for (auto& w : m_waiting) {
            fds.push_back(pollfd { w.socket.get(), POLLIN, 0 });
            wake = std::min(wake, w.deadline);
        }
        int timeout = -1;
        if (wake != Clock::time_point::max())
            timeout
                = static_cast<int>(std::clamp<std::int64_t>(std::chrono::ceil<Millis>(wake - now).count(), 0, 1 << 30));
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            continue;
        now = Clock::now();
        // Those waiting first: a newcomer that makes room may end one of them.
        std::size_t i = 1;
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++i) {
            bool readable = r > 0 && fds[i].revents != 0;
            // A token line that came in just before the deadline still counts.
            bool keep = (!readable || look(*it) == Look::Waiting) && now < it->deadline;
            it = keep ? std::next(it) : m_waiting.erase(it);
        }
        if (r > 0 && (fds[0].revents & POLLIN))
            accept_newcomers(now);
    }
    PresentedPeer p = std::move(m_presented.front());
    m_presented.pop_front();
    return p;
}

} // namespace qv::ptyhost
