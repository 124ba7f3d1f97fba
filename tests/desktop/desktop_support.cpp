#include "desktop_support.hpp"

#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace qv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::optional<Child> Child::spawn(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& output_file)
{
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // A suite run in shards hands its shard to every child; a test program run again for one
    // test would then find that test outside its shard and run nothing.
    all.erase("GTEST_TOTAL_SHARDS");
    all.erase("GTEST_SHARD_INDEX");
    for (const auto& [k, v] : env)
        all[k] = v;
    // The application's window process is the one child that leak detection cannot check: the
    // sanitizer runtime's tracer crashes on the thread-local blocks of the modules the web engine
    // loads, and with those blocks unscanned GLib's per-thread data reads as leaks. The test
    // programs themselves, and the application in its other roles, keep leak detection on.
    auto asan = all.find("ASAN_OPTIONS");
    bool other_role = std::any_of(argv.begin(), argv.end(), [](const std::string& a) { return a.rfind("--", 0) == 0; });
    if (asan != all.end() && !argv.empty() && std::filesystem::path(argv[0]).filename() == "quorvane" && !other_role)
        asan->second += ":detect_leaks=0";
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : all)
        env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::nullopt;
    Child c;
    c.m_pid = pid;
    return c;
}

Child Child::adopt(pid_t pid)
{
    Child c;
    c.m_pid = pid;
    return c;
}

Child::Child(Child&& o) noexcept
    : m_pid(o.m_pid)
{
    o.m_pid = -1;
}

Child& Child::operator=(Child&& o) noexcept
{
    std::swap(m_pid, o.m_pid);
    return *this;
}

Child::~Child()
{
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int st = 0;
        ::waitpid(m_pid, &st, 0);
    }
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(m_pid, &st, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            if (WIFEXITED(st))
                return WEXITSTATUS(st);
            return 128 + WTERMSIG(st);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Child::signal(int sig)
{
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

std::unique_ptr<Xvfb> Xvfb::start(const std::string& screen)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    // Xvfb writes the display number it picked to this descriptor once it is ready.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets whenever its last client leaves, and refuses the
    // clients that arrive meanwhile; short probes by the tests would make that happen.
    std::vector<std::string> argv
        = { "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset" };
    std::vector<char*> args;
    for (auto& s : argv)
        args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return nullptr;
    }
    auto x = std::make_unique<Xvfb>();
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 200) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    if (number.empty()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    x->m_display = ":" + number;
    x->m_proc = Child::adopt(pid);
    // Ready means a client has connected.
    auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        xcb_connection_t* c = xcb_connect(x->m_display.c_str(), nullptr);
        bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (ok)
            return x;
        if (std::chrono::steady_clock::now() > ready_by)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<BridgeInfo> wait_for_bridge_file(const std::string& path, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = read_file(path);
        if (text) {
            auto j = parse_json_lenient(*text);
            if (j && j->is_object() && (*j)["port"].is_number_unsigned() && (*j)["token"].is_string()) {
                BridgeInfo b;
                b.port = (*j)["port"].get<unsigned short>();
                b.token = (*j)["token"].get<std::string>();
                return b;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target,
    const std::map<std::string, std::string>& headers)
{
    HttpAnswer out;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> req(http::string_to_verb(method), target, 11);
        req.set(http::field::host, "127.0.0.1");
        for (const auto& [k, v] : headers)
            req.set(k, v);
        http::write(stream, req);
        beast::flat_buffer buf;
        http::response_parser<http::string_body> parser;
        parser.skip(method == "HEAD");
        http::read(stream, buf, parser);
        auto& res = parser.get();
        out.status = static_cast<int>(res.result_int());
        out.content_type = std::string(res[http::field::content_type]);
        out.body = res.body();
        for (const auto& field : res) {
            std::string name(field.name_string());
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.headers[name] = std::string(field.value());
        }
    } catch (...) {
    }
    return out;
}

struct WsClient::Impl {
    asio::io_context io;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
    beast::flat_buffer buffer;
    bool dead = false;
};

WsClient::WsClient()
    : m_impl(std::make_unique<Impl>())
{
}

WsClient::~WsClient()
{
    if (m_impl->ws && !m_impl->dead) {
        beast::error_code ec;
        m_impl->ws->next_layer().socket().close(ec);
    }
}

bool WsClient::connect(unsigned short port, const std::string& token, const std::string& label, int* status)
{
    m_impl->ws = std::make_unique<websocket::stream<beast::tcp_stream>>(m_impl->io);
    beast::error_code ec;
    m_impl->ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return false;
    websocket::response_type res;
    m_impl->ws->handshake(res, "127.0.0.1", "/ipc?token=" + token + "&label=" + label, ec);
    if (status)
        *status = static_cast<int>(res.result_int());
    return !ec;
}

void WsClient::send(const Json& message)
{
    m_impl->ws->text(true);
    m_impl->ws->write(asio::buffer(dump_json(message)));
}

std::optional<OrderedJson> WsClient::receive(std::chrono::milliseconds timeout)
{
    if (m_impl->dead)
        return std::nullopt;
    std::optional<OrderedJson> out;
    bool done = false;
    m_impl->buffer.consume(m_impl->buffer.size());
    m_impl->ws->async_read(m_impl->buffer, [&](beast::error_code ec, std::size_t) {
        done = true;
        if (ec)
            return;
        out = parse_json_lenient_ordered(beast::buffers_to_string(m_impl->buffer.data()));
    });
    m_impl->io.restart();
    m_impl->io.run_for(timeout);
    if (!done) {
        m_impl->dead = true;
        beast::error_code ec;
        m_impl->ws->next_layer().socket().close(ec);
        m_impl->io.restart();
        m_impl->io.run_for(std::chrono::milliseconds(100));
        return std::nullopt;
    }
    return out;
}

std::string temp_dir()
{
    const char* t = std::getenv("TMPDIR");
    std::string base = t && *t ? t : "/tmp";
    std::string tmpl = base + "/qvdesk.XXXXXX";
    char* d = mkdtemp(tmpl.data());
    return d ? std::string(d) : base;
}

std::unique_ptr<Xvfb> own_display()
{
    auto x = Xvfb::start();
    if (!x)
        return nullptr;
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // No accessibility bridge: nothing here reads it, and its bus messages, answered or not at
    // the whim of a busy session bus, leave allocations behind that leak detection reports.
    // The web processes have a bridge of their own, kept off by an empty bus address.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
    return x;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

void run_child_test(const std::string& filter, const std::map<std::string, std::string>& env,
    const std::string& log_path, std::chrono::seconds limit, const std::function<std::string()>& more)
{
    // A window test in a process of its own runs the desktop libraries, which are built without
    // frame pointers: leak reports get whole stacks (the slow unwinder) so that the suppressions
    // can tell those libraries' allocations from ours.
    auto with_env = env;
    if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && !with_env.count("ASAN_OPTIONS"))
        with_env["ASAN_OPTIONS"] = std::string(asan) + ":fast_unwind_on_malloc=0";
    auto child = Child::spawn({ "/proc/self/exe", "--gtest_filter=" + filter }, with_env, log_path);
    ASSERT_TRUE(child);
    auto code = child->wait_for(limit);
    auto log = read_file(log_path).value_or("");
    if (more)
        log += more();
    ASSERT_TRUE(code) << "timed out\n" << log;
    EXPECT_EQ(*code, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

namespace {

    std::string proc_text(const std::string& path)
    {
        auto text = read_file(path).value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
            text.pop_back();
        return text;
    }

    // "<state> <wchan> cpu <seconds>" of /proc/<pid> or /proc/<pid>/task/<tid>.
    std::string process_line(const std::string& dir, pid_t* parent = nullptr)
    {
        std::string stat = proc_text(dir + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            return "gone";
        std::vector<std::string> fields;
        std::istringstream rest(stat.substr(close + 2));
        for (std::string f; rest >> f;)
            fields.push_back(f);
        if (fields.size() < 13)
            return "unreadable";
        if (parent)
            *parent = std::atoi(fields[1].c_str());
        double ticks = std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
        char cpu[32];
        std::snprintf(cpu, sizeof cpu, "%.2f", ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
        std::string wchan = proc_text(dir + "/wchan");
        return fields[0] + " " + (wchan.empty() || wchan == "0" ? "-" : wchan) + " cpu " + cpu + " s";
    }

} // namespace

std::string describe_process_tree(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        pid_t pid = std::atoi(e.path().filename().c_str());
        pid_t parent = 0;
        if (pid > 0 && process_line(e.path().string(), &parent) != "gone")
            children[parent].push_back(pid);
    }
    std::string out;
    std::vector<std::pair<pid_t, int>> todo { { root, 0 } };
    while (!todo.empty()) {
        auto [pid, depth] = todo.back();
        todo.pop_back();
        std::string dir = "/proc/" + std::to_string(pid);
        out += std::string(depth * 2, ' ') + std::to_string(pid) + " " + proc_text(dir + "/comm") + ": "
            + process_line(dir) + "\n";
        for (const auto& t : fs::directory_iterator(dir + "/task", ec)) {
            if (t.path().filename() == std::to_string(pid))
                continue; // the process's own line
            std::string line = process_line(t.path().string());
            out += std::string(depth * 2 + 4, ' ') + "thread " + t.path().filename().string() + " "
                + proc_text(t.path().string() + "/comm") + ": " + line + "\n";
        }
        for (pid_t c : children[pid])
            todo.push_back({ c, depth + 1 });
        // Where a process's main thread is, when a debugger is at hand: a thread waiting on a
        // synchronous call looks idle from the outside.
        if (::access("/usr/bin/gdb", X_OK) == 0) {
            std::string command = "/usr/bin/gdb -batch -nx -p " + std::to_string(pid) + " -ex 'bt 25' 2>/dev/null";
            if (FILE* gdb = ::popen(command.c_str(), "r")) {
                char line[512];
                while (std::fgets(line, sizeof line, gdb))
                    if (line[0] == '#')
                        out += std::string(depth * 2 + 4, ' ') + line;
                ::pclose(gdb);
            }
        }
    }
    return out;
}

} // namespace qv::test
