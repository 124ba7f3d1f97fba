#include "ptyhost/host.hpp"

#include "core/encode.hpp"
#include "hostproto/protocol.hpp"
#include "ptyhost/connection.hpp"
#include "ptyhost/driver.hpp"
#include "ptyhost/gate.hpp"
#include "ptyhost/ptyhost_main.hpp"
#include "ptyhost/sessions.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qv::ptyhost {

using namespace hostproto;

// ---- channels ----

namespace {
    // Broadcasts a draining sender serves before leaving the rest to the writer thread, so a
    // session's reader does not end up sending everybody's output for long.
    constexpr int kDrainRounds = 8;

    // Sends lines[first..], starting `offset` bytes into lines[first], in as few system calls as
    // the socket allows, and moves first/offset past what went out. With MSG_DONTWAIT in `flags`
    // it stops without error where the socket is full.
    Result<void> send_lines(
        int fd, const std::vector<LineChannel::Line>& lines, std::size_t& first, std::size_t& offset, int flags)
    {
        std::vector<iovec> iov;
        while (first < lines.size()) {
            iov.clear();
            for (std::size_t i = first; i < lines.size() && iov.size() < IOV_MAX; ++i) {
                std::size_t skip = i == first ? offset : 0;
                iov.push_back(iovec { const_cast<char*>(lines[i]->data()) + skip, lines[i]->size() - skip });
            }
            msghdr m {};
            m.msg_iov = iov.data();
            m.msg_iovlen = iov.size();
            ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL | flags);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if ((flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return {};
                return fail_os(errno);
            }
            auto left = static_cast<std::size_t>(n);
            while (first < lines.size() && left >= lines[first]->size() - offset) {
                left -= lines[first]->size() - offset;
                offset = 0;
                ++first;
            }
            offset += left;
        }
        return {};
    }
}

void LineChannel::fail_locked()
{
    m_stopped = true;
    m_queue.clear();
    m_queued_bytes = 0;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    m_cv.notify_all();
}

void LineChannel::release_locked()
{
    m_sending = false;
    if (m_stopped || m_sender_closed || !m_queue.empty())
        m_cv.notify_all();
}

bool LineChannel::push(const Line& line, bool& must_drain)
{
    must_drain = false;
    std::lock_guard g(m_mutex);
    if (m_stopped)
        return false;
    if (m_queued_bytes + line->size() > kMaxQueuedBytes) {
        // The launcher is not reading: drop it rather than hold its backlog forever.
        fail_locked();
        return false;
    }
    m_queued_bytes += line->size();
    m_queue.push_back(line);
    if (!m_sending && m_socket >= 0) {
        m_sending = true;
        must_drain = true;
    }
    return true;
}

void LineChannel::drain()
{
    std::vector<Line> lines;
    for (int round = 0;; ++round) {
        int fd;
        {
            std::lock_guard g(m_mutex);
            if (m_stopped || m_queue.empty() || round == kDrainRounds) {
                release_locked();
                return;
            }
            while (!m_queue.empty() && lines.size() < IOV_MAX) {
                m_queued_bytes -= m_queue.front()->size();
                lines.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            fd = m_socket;
        }
        std::size_t first = 0, offset = 0;
        auto sent = send_lines(fd, lines, first, offset, MSG_DONTWAIT);
        if (!sent || first < lines.size()) {
            std::lock_guard g(m_mutex);
            if (!sent) {
                // The connection no longer takes data: drop the launcher, as a failed write of
                // the writer does.
                fail_locked();
            } else if (!m_stopped) {
                // The socket is full: what is left goes first, by the writer, which waits.
                for (std::size_t i = lines.size(); i-- > first;) {
                    Line rest = i == first && offset > 0 ? std::make_shared<const std::string>(lines[i]->substr(offset))
                                                         : std::move(lines[i]);
                    m_queued_bytes += rest->size();
                    m_queue.push_front(std::move(rest));
                }
            }
            release_locked();
            return;
        }
        lines.clear();
    }
}

void LineChannel::close_sender()
{
    std::lock_guard g(m_mutex);
    m_sender_closed = true;
    m_cv.notify_all();
}

bool LineChannel::pop_all(std::vector<Line>& out, std::size_t max_lines)
{
    std::unique_lock g(m_mutex);
    if (m_writer_sending) {
        m_writer_sending = false;
        m_sending = false;
    }
    m_cv.wait(g, [&] { return !m_sending && (m_stopped || !m_queue.empty() || m_sender_closed); });
    if (m_stopped || m_queue.empty())
        return false;
    m_sending = true;
    m_writer_sending = true;
    while (!m_queue.empty() && out.size() < max_lines) {
        m_queued_bytes -= m_queue.front()->size();
        out.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    return true;
}

void LineChannel::set_socket(int fd)
{
    std::lock_guard g(m_mutex);
    m_socket = fd;
}

void LineChannel::stop()
{
    std::lock_guard g(m_mutex);
    m_stopped = true;
    m_sending = false;
    m_writer_sending = false;
    m_socket = -1;
    m_queue.clear();
    m_queued_bytes = 0;
}

bool OneShot::send(Json value)
{
    std::lock_guard g(m_mutex);
    if (m_value)
        return false;
    m_value = std::move(value);
    m_cv.notify_all();
    return true;
}

std::optional<Json> OneShot::wait_for(Millis limit)
{
    std::unique_lock g(m_mutex);
    m_cv.wait_for(g, limit, [&] { return m_value.has_value() || m_sender_gone; });
    return m_value;
}

void OneShot::drop_sender()
{
    std::lock_guard g(m_mutex);
    m_sender_gone = true;
    m_cv.notify_all();
}

// ---- registry and broadcast ----

void ptyhost_touch(PtyHostState& state) { state.last_activity.set(Clock::now()); }

namespace {
    void launcher_writer(std::shared_ptr<LineChannel> channel, int fd)
    {
        std::vector<LineChannel::Line> batch;
        while (channel->pop_all(batch, 256)) {
            std::size_t first = 0, offset = 0;
            bool ok = static_cast<bool>(send_lines(fd, batch, first, offset, 0));
            batch.clear();
            if (!ok)
                break;
        }
        channel->stop();
        // Shutting the socket down ends the connection's reading too, so a launcher whose
        // socket no longer takes data is dropped as a whole.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

std::uint64_t ptyhost_add_launcher(PtyHostState& state, int socket, bool frames, const std::function<Json()>& hello)
{
    std::uint64_t id = state.next_connection_id.fetch_add(1);
    auto channel = std::make_shared<LineChannel>(frames);
    int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0)
        channel->set_socket(fd);
    bool must_drain = false;
    {
        // Broadcasts hold the registry: one sent between the hello's snapshot and the
        // registration would reach neither.
        auto launchers = state.launchers.lock();
        channel->push(std::make_shared<const std::string>(json_line(hello())), must_drain);
        launchers->push_back(LauncherEntry { id, channel });
    }
    if (must_drain)
        channel->drain();
    ptyhost_touch(state);
    if (fd < 0 || !spawn_detached([channel, fd] { launcher_writer(channel, fd); })) {
        channel->stop();
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        } else {
            ::shutdown(socket, SHUT_RDWR);
        }
    }
    return id;
}

void ptyhost_remove_launcher(PtyHostState& state, std::uint64_t id)
{
    std::vector<std::shared_ptr<LineChannel>> removed;
    {
        auto l = state.launchers.lock();
        for (auto it = l->begin(); it != l->end();) {
            if (it->id == id) {
                removed.push_back(it->channel);
                it = l->erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : removed)
        c->close_sender();
}

std::size_t ptyhost_send_to_launcher(PtyHostState& state, const Json& message)
{
    return ptyhost_send_line(state, std::make_shared<const std::string>(json_line(message)));
}

namespace {
    // Queues a line on every launcher's channel, `line_for` choosing each channel's form of it,
    // and then sends on the channels this broadcast became the sender of.
    template <class LineFor> std::size_t broadcast(PtyHostState& state, LineFor&& line_for)
    {
        std::size_t accepted = 0;
        // Nearly always one launcher: the first channel to send on needs no list.
        std::shared_ptr<LineChannel> first;
        std::vector<std::shared_ptr<LineChannel>> more;
        {
            auto l = state.launchers.lock();
            for (auto& e : *l) {
                bool must_drain = false;
                if (e.channel->push(line_for(*e.channel), must_drain))
                    ++accepted;
                if (must_drain && !first)
                    first = e.channel;
                else if (must_drain)
                    more.push_back(e.channel);
            }
        }
        // No socket write under the registry's lock: a launcher that is slow to read holds up
        // nobody else.
        if (first)
            first->drain();
        for (auto& c : more)
            c->drain();
        return accepted;
    }
}

std::size_t ptyhost_send_line(PtyHostState& state, LineChannel::Line line)
{
    return broadcast(state, [&](const LineChannel&) -> const LineChannel::Line& { return line; });
}

std::size_t ptyhost_send_output(PtyHostState& state, LineChannel::Line frames)
{
    LineChannel::Line lines;
    return broadcast(state, [&](const LineChannel& c) -> const LineChannel::Line& {
        if (c.frames())
            return frames;
        if (!lines)
            lines = std::make_shared<const std::string>(frames_as_lines(*frames));
        return lines;
    });
}

void ptyhost_register_pending_hook(PtyHostState& state, std::uint64_t id, std::shared_ptr<OneShot> slot)
{
    (*state.pending_hooks.lock())[id] = std::move(slot);
}

std::shared_ptr<OneShot> ptyhost_take_pending_hook(PtyHostState& state, std::uint64_t id)
{
    auto p = state.pending_hooks.lock();
    auto it = p->find(id);
    if (it == p->end())
        return nullptr;
    auto slot = std::move(it->second);
    p->erase(it);
    return slot;
}

Json ptyhost_sessions_json(PtyHostState& state)
{
    Json arr = Json::array();
    auto t = state.sessions.lock();
    for (auto& [sid, s] : t->map) {
        SessionEntry e { s->sid, s->name, s->cwd, s->started_at, s->scrollback.get() };
        arr.push_back(session_entry_json(e));
    }
    return arr;
}

Json ptyhost_reports_json(const std::vector<std::pair<std::string, std::string>>& reports)
{
    Json arr = Json::array();
    for (auto& [sid, outcome] : reports)
        arr.push_back(report_entry_json(sid, outcome));
    return arr;
}

Json ptyhost_saved_hooks_json(const std::vector<std::pair<std::string, Json>>& hooks)
{
    Json arr = Json::array();
    for (auto& [sid, payload] : hooks)
        arr.push_back(saved_hook_json(sid, payload));
    return arr;
}

void ptyhost_set_owner(PtyHostState& state, const std::string& fp)
{
    if (fp.empty())
        return;
    bool changed;
    {
        auto o = state.owner_fp.lock();
        changed = o->has_value() && **o != fp;
        *o = fp;
    }
    if (!changed)
        return;
    std::map<std::string, std::shared_ptr<HostSession>> taken;
    {
        auto t = state.sessions.lock();
        taken.swap(t->map);
    }
    for (auto& [sid, s] : taken) {
        // Marked done before the kill: a done marker the dying shell still prints must not send
        // a "done" for a session that was cleared.
        s->finished.store(true);
        pty_kill(*s);
        ptyhost_send_to_launcher(state, gone_message(sid));
    }
    state.reports.lock()->clear();
    state.saved_hooks.lock()->clear();
}

// ---- monitor and retirement ----

void ptyhost_monitor_tick(PtyHostState& state)
{
    std::vector<std::shared_ptr<HostSession>> removed;
    {
        auto t = state.sessions.lock();
        for (auto it = t->map.begin(); it != t->map.end();) {
            if (!session_alive(*it->second)) {
                removed.push_back(it->second);
                it = t->map.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : removed) {
        finish_session(state, *s, kOutcomeEnded);
        ptyhost_send_to_launcher(state, gone_message(s->sid));
    }
    bool no_sessions;
    {
        auto t = state.sessions.lock();
        no_sessions = t->map.empty() && t->starting.empty();
    }
    bool no_launchers = state.launchers.lock()->empty();
    if (no_sessions && no_launchers) {
        if (Clock::now() - state.last_activity.get() > state.timing.idle_limit)
            ptyhost_retire(state);
    } else {
        ptyhost_touch(state);
    }
}

void ptyhost_monitor(PtyHostState& state)
{
    for (;;) {
        std::this_thread::sleep_for(state.timing.monitor_tick);
        ptyhost_monitor_tick(state);
    }
}

namespace {
    // Takes the lock that hosts on one discovery path write and remove the file under
    // ("<file>.lock" beside it); answers its descriptor, which holds the lock until it is closed
    // or the process ends, or -1 when the lock file cannot be opened (the file is then written
    // or removed without it, as nothing else could write it either).
    int lock_discovery(const fs::path& discovery_path)
    {
        std::string lock_path = discovery_path.string() + ".lock";
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                return -1;
            }
        }
        return fd;
    }
}

void ptyhost_retire(const PtyHostState& state)
{
    // Held until the process has ended: a newer host waits for it before writing its file.
    (void)lock_discovery(state.discovery_path);
    if (auto text = read_file_prefix(state.discovery_path, 4096)) {
        auto j = parse_json_lenient(*text);
        bool ours = !j || !j->is_object() || str_field(*j, "token") == state.token;
        if (state.timing.retire_pause.count() > 0)
            std::this_thread::sleep_for(state.timing.retire_pause);
        if (ours)
            ::unlink(state.discovery_path.c_str());
    }
    // No destructors or exit handlers: other threads may still be running.
    ::_exit(0);
}

namespace {
    // A host started with standard streams closed must not hand descriptors 0-2 to sockets
    // or terminals that a stray write to stdout would corrupt.
    void ensure_std_fds()
    {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0) {
                int n = ::open("/dev/null", O_RDWR);
                if (n >= 0 && n != fd) {
                    ::dup2(n, fd);
                    ::close(n);
                }
            }
        }
    }

    std::string own_executable()
    {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }
}

void ptyhost_run(const std::string& discovery_path, const HostTiming& timing)
{
    ensure_std_fds();
    ::signal(SIGPIPE, SIG_IGN);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        ::_exit(1);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // The kernel's longest queue: connections that have sent nothing yet wait in it (see the door).
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, SOMAXCONN) != 0)
        ::_exit(1);
    std::uint16_t port = 0;
    sockaddr_in bound {};
    socklen_t len = sizeof bound;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        port = ntohs(bound.sin_port);

    std::string token;
    try {
        token = secure_random_hex(32);
    } catch (...) {
        ::_exit(1); // no secure token, no host
    }

    fs::path path(discovery_path);
    {
        std::error_code ec;
        if (path.has_parent_path())
            fs::create_directories(path.parent_path(), ec);
        int lock = lock_discovery(path);
        (void)write_file_atomic(path, discovery_json(port, token, static_cast<long>(::getpid())), 0600);
        if (lock >= 0)
            ::close(lock);
    }

    auto* state = new PtyHostState(); // lives until the process ends
    state->hook_addr = "127.0.0.1:" + std::to_string(port);
    state->token = token;
    state->discovery_path = path;
    state->timing = timing;
    state->executable = own_executable();
    state->last_activity.set(Clock::now());

    if (!spawn_detached([state] { ptyhost_monitor(*state); }))
        ::_exit(1);

    FirstLineGate gate(listener, token, timing);
    for (;;) {
        auto peer = std::make_shared<PresentedPeer>(gate.next());
        // Without a thread the connection is closed (its socket goes with `peer`).
        (void)spawn_detached([state, peer] { ptyhost_serve_connection(*state, std::move(*peer)); });
    }
}

void ptyhost_main(const std::string& discovery_file) { ptyhost_run(discovery_file, HostTiming {}); }

} // namespace qv::ptyhost
