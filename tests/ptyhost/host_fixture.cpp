#include "host_fixture.hpp"

#include "hostproto/protocol.hpp"
#include "ptyhost/host.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::test {

fs::path fresh_dir(const std::string& name)
{
    static std::atomic<int> counter { 0 };
    const char* root = std::getenv("QV_TEST_ROOT");
    fs::path base = root ? fs::path(root) : fs::temp_directory_path();
    fs::path d = base / ("pt-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(d);
    return d;
}

std::string fixtures_dir() { return std::string(QV_SOURCE_DIR) + "/tests/ptyhost/fixtures"; }

std::string path_with_fake_agent()
{
    const char* p = std::getenv("PATH");
    return fixtures_dir() + ":" + (p ? p : "/usr/bin:/bin");
}

Host::Host(HostOptions opts)
{
    m_dir = fresh_dir("host");
    m_discovery = opts.discovery ? *opts.discovery : m_dir / "data" / "pty-host-v2.json";
    auto read_text = [&] {
        std::ifstream in(m_discovery);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    std::string before = fs::exists(m_discovery) ? read_text() : std::string();
    if (!opts.env.count("HOME")) {
        fs::create_directories(m_dir / "home");
        opts.env["HOME"] = (m_dir / "home").string();
    }
    if (!opts.env.count("PATH"))
        opts.env["PATH"] = path_with_fake_agent();
    if (opts.timing) {
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Descriptors of the test (other peers' sockets) must not live on in the host.
            ::syscall(SYS_close_range, 3u, ~0u, 0u);
            for (auto& [k, v] : opts.env)
                ::setenv(k.c_str(), v.c_str(), 1);
            ptyhost::ptyhost_run(m_discovery.string(), *opts.timing);
        }
    } else {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string s(*e);
            if (!opts.env.count(s.substr(0, s.find('='))))
                envs.push_back(s);
        }
        for (auto& [k, v] : opts.env)
            envs.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : envs)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = QV_EXECUTABLE, flag = "--pty-host", path = m_discovery.string();
        char* argv[] = { exe.data(), flag.data(), path.data(), nullptr };
        if (::posix_spawn(&m_pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
    }
    if (m_pid <= 0)
        throw std::runtime_error("could not start the host");
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(m_discovery)) {
            std::string text = read_text();
            auto j = text == before ? std::optional<Json>() : parse_json_lenient(text);
            if (j && j->is_object() && j->contains("token")) {
                m_port = (*j)["port"].get<std::uint16_t>();
                m_token = (*j)["token"].get<std::string>();
                return;
            }
        }
        std::this_thread::sleep_for(25ms);
    }
    throw std::runtime_error("the host wrote no discovery file");
}

Host::~Host()
{
    if (!m_exited && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int st;
        ::waitpid(m_pid, &st, 0);
    }
}

std::optional<int> Host::wait_exit(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int st = 0;
        pid_t r = ::waitpid(m_pid, &st, WNOHANG);
        if (r == m_pid) {
            m_exited = true;
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

Peer::Peer(std::uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("could not connect to the host");
}

Peer::~Peer() { close(); }

void Peer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Peer::send_raw(std::string_view bytes) { (void)hostproto::write_all(m_fd, bytes); }
void Peer::send(const Json& j) { send_raw(hostproto::json_line(j)); }

std::optional<Json> Peer::next(std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto nl = m_buf.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buf.substr(0, nl);
            m_buf.erase(0, nl + 1);
            auto j = parse_json_lenient(line);
            Json v = j ? *j : Json(line);
            m_seen.push_back(v);
            return v;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buf[65536];
        ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        m_buf.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<Json> Peer::wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto j = next(left);
        if (!j)
            return std::nullopt;
        if (pred(*j))
            return j;
    }
}

std::optional<Json> Peer::wait_type(const std::string& type, const std::string& sid, std::chrono::milliseconds limit)
{
    return wait_for(
        [&](const Json& j) {
            return j.is_object() && j.value("type", "") == type && (sid.empty() || j.value("sid", "") == sid);
        },
        limit);
}

std::string Peer::output(const std::string& sid) const
{
    std::string out;
    for (auto& j : m_seen)
        if (j.is_object() && j.value("type", "") == "data" && j.value("sid", "") == sid)
            out += j.value("data", "");
    return out;
}

std::string Peer::wait_output(const std::string& sid, const std::string& needle, std::chrono::milliseconds limit)
{
    // The output so far is gathered once, then each new piece is added and searched where the
    // needle could now end: a flood of output is read in linear time.
    std::string out = output(sid);
    if (out.find(needle) != std::string::npos)
        return out;
    wait_for(
        [&](const Json& j) {
            if (!j.is_object() || j.value("type", "") != "data" || j.value("sid", "") != sid)
                return false;
            std::size_t from = out.size() > needle.size() ? out.size() - needle.size() : 0;
            out += j.value("data", "");
            return out.find(needle, from) != std::string::npos;
        },
        limit);
    return out;
}

bool Peer::closed_within(std::chrono::milliseconds limit, std::string* got)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return m_buf.empty();
        if (n < 0)
            return false;
        m_buf.append(buf, static_cast<std::size_t>(n));
        if (got)
            *got = m_buf;
    }
}

Launcher::Launcher(const Host& host, const std::string& fp)
    : peer(host.port())
{
    peer.send(hostproto::hello_request(host.token(), fp));
    auto h = peer.next(10s);
    if (!h || !h->is_object() || h->value("type", "") != "hello")
        throw std::runtime_error("no hello answer");
    hello = *h;
}

void Launcher::wait_registered()
{
    peer.send(hostproto::snapshot_request("registered?"));
    if (!peer.wait_type("snapshot", "registered?", 10s))
        throw std::runtime_error("the launcher was never registered");
}

std::optional<Json> send_hook(const Host& host, const std::string& sid, const Json& payload)
{
    Peer p(host.port());
    p.send(hostproto::hook_hello_request(host.token()));
    auto greet = p.next(5s);
    if (!greet)
        return std::nullopt;
    p.send(hostproto::hook_request(sid, payload));
    return p.next(40s);
}

void spawn_ready(Launcher& l, const std::string& sid, const std::string& cwd)
{
    std::optional<std::string> c;
    if (!cwd.empty())
        c = cwd;
    l.peer.send(hostproto::spawn_request(sid, std::nullopt, c, ""));
    auto out = l.peer.wait_output(sid, "for shortcuts", 20s);
    ASSERT_NE(out.find("for shortcuts"), std::string::npos) << out;
}

int zombie_children(pid_t pid)
{
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        char state = stat[close + 2];
        long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        if (ppid == pid && state == 'Z')
            ++n;
    }
    return n;
}

} // namespace qv::test
