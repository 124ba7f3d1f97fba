#include "local/host_client.hpp"

#include "core/encode.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "local/heartbeat.hpp"
#include "local/host_messages.hpp"
#include "local/host_socket.hpp"
#include "local/ops.hpp"
#include "local/reports.hpp"
#include "local/timing.hpp"
#include "os/process.hpp"
#include "shell/app.hpp"
#include "shell/console_output.hpp"
#include "shell/token.hpp"

#include <atomic>
#include <cerrno>
#include <map>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::local {

using namespace hostproto;

namespace {

    Result<std::string> own_executable()
    {
        if (!host_executable_override().empty())
            return host_executable_override();
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail_os(ec.value());
        return path_to_utf8(p);
    }

    // Whether the host a discovery file names still runs: its process is alive and is a
    // terminal host serving that very file. A process id the system has since given to another
    // program does not count.
    bool named_host_alive(const std::optional<Discovery>& found, const fs::path& path)
    {
        if (!found || found->pid <= 1)
            return false;
        auto cmdline = read_file("/proc/" + std::to_string(found->pid) + "/cmdline");
        if (!cmdline)
            return false;
        std::vector<std::string> args;
        for (std::size_t start = 0; start < cmdline->size();) {
            auto end = cmdline->find('\0', start);
            if (end == std::string::npos)
                end = cmdline->size();
            args.push_back(cmdline->substr(start, end - start));
            start = end + 1;
        }
        for (std::size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "--pty-host" && args[i + 1] == path_to_utf8(path))
                return true;
        return false;
    }

} // namespace

Result<Discovery> start_terminal_host(const fs::path& path, const LocalTiming& t, const StopSignal* stop)
{
    auto exe = TRY(own_executable());
    auto before = read_discovery(path);

    // Its own session: the host outlives this window and is not hit by signals to our group.
    // The reaper collects the host's exit status so it never lingers as a zombie; the host is
    // otherwise left to live on by itself.
    os::ProcessSpec spec;
    spec.program = exe;
    spec.argv = { exe, "--pty-host", path_to_utf8(path) };
    spec.group = os::ProcessGroup::Session;
    auto exited = std::make_shared<std::atomic<bool>>(false);
    auto started = os::start_detached(spec, [exited](int) { exited->store(true); });
    if (!started)
        return fail_with(started.error().prefixed("could not start the terminal host: "));

    auto deadline = std::chrono::steady_clock::now() + t.host_start_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stop ? stop->wait_for(t.host_start_poll) : (std::this_thread::sleep_for(t.host_start_poll), false))
            return fail("the application is closing");
        auto now = read_discovery(path);
        if (now && (!before || before->token != now->token))
            return *now;
        if (exited->load())
            return fail("the terminal host exited immediately");
    }
    return fail("the terminal host did not start");
}

namespace {

    // The window application's answers to host messages.
    class AppHostActions final : public HostMessageActions {
    public:
        explicit AppHostActions(App& app)
            : m_app(app)
        {
        }
        void console_data(const std::string& sid, std::string_view text) override
        {
            emit_local_console_data(m_app, local_client_id(m_app.local), sid, text);
        }
        void console_closed(const std::string& sid, std::string_view reason) override
        {
            conout::emit_local_console_closed(m_app, local_client_id(m_app.local), sid, reason);
        }
        void session_done(const std::string& sid, const std::string& outcome) override
        {
            report_session_done(m_app, sid, outcome);
        }
        void session_closed(const std::string& sid, const std::string& reason) override
        {
            report_session_closed(m_app, sid, reason);
        }
        void hook(std::uint64_t id, const std::string& sid, const Json& payload) override
        {
            forward_hook(m_app, id, sid, payload);
        }
        void retire_host() override { (void)send_to_host(*m_app.local.host, retire_request()); }
        std::chrono::milliseconds undelivered_note_gap() const override
        {
            return m_app.timings.get<LocalTiming>().undelivered_note_gap;
        }

    private:
        App& m_app;
    };

} // namespace

namespace {

    // One pass: connect, greet, adopt, read until the host goes. Fails with what went wrong;
    // succeeds when it ended quietly (an outdated idle host was retired).
    Result<void> one_pass(App& app, const fs::path& path, const StopSignal& stop)
    {
        const auto& t = app.timings.get<LocalTiming>();
        // The hello goes out the moment the connection stands: the host makes room among
        // connections that have not yet said who they are, and a slow read of the credential
        // store between connecting and greeting could cost this one its place.
        auto token = load_api_token();
        auto fp = token ? owner_fingerprint(*token) : std::string();
        UniqueFd sock;
        Discovery found;
        bool connected = false;
        if (auto d = read_discovery(path)) {
            auto s = connect_loopback(d->port, t.discovery_connect_timeout);
            if (s) {
                sock = std::move(*s);
                found = *d;
                connected = true;
            } else if (named_host_alive(d, path)) {
                // Only busy: a second host would take the discovery file, and with it this
                // host's sessions, away from the application.
                return fail_with(s.error().prefixed("could not reach the terminal host: "));
            }
        }
        if (!connected) {
            found = TRY(start_terminal_host(path, t, &stop));
            auto s = connect_loopback(found.port, t.fresh_host_connect_timeout);
            if (!s)
                return fail_with(s.error().prefixed("could not reach the terminal host: "));
            sock = std::move(*s);
        }

        // The application's stop ends every wait on this socket at once.
        auto waker = stop.on_stop([fd = sock.get()] { ::shutdown(fd, SHUT_RDWR); });
        auto writer = TRY(duplicate(sock));
        LineReader reader(sock.get(), kMaxLineBytes, LineReader::AtEnd::Error);

        TRYV(write_json_line(sock.get(), frames_hello_request(found.token, fp)));

        auto first = reader.next_line_within(t.hello_timeout);
        if (!first || !*first)
            return fail(kNotTheHost, ErrorCode::NotTheHost);
        auto hello = parse_json_lenient(**first);
        if (!hello || !is_host_hello(*hello))
            return fail(kNotTheHost, ErrorCode::NotTheHost);

        auto version = str_field(*hello, "version");
        auto sessions = hello->find("sessions");
        bool no_sessions = sessions != hello->end() && sessions->is_array() && sessions->empty();
        if (no_sessions && !version.empty() && version != kVersion) {
            (void)write_json_line(writer.get(), retire_request());
            return {};
        }

        app.local.host_version.set(version);
        // Requests go out through the connection's writer; it ends with this pass.
        auto connection = std::make_shared<HostConnection>(writer.release());
        struct CloseAtEnd {
            std::shared_ptr<HostConnection> c;
            ~CloseAtEnd() { c->close(); }
        } close_at_end { connection };
        start_host_writer(app.tasks, connection);

        std::map<std::string, std::shared_ptr<LocalSession>> adopted;
        if (sessions != hello->end() && sessions->is_array())
            for (const auto& entry : *sessions)
                if (entry.is_object()) {
                    auto s = local_session_from(entry, true);
                    adopted[s->sid] = s;
                }
        std::vector<std::string> vanished;
        app.local.sessions.with([&](auto& current) {
            for (auto& [sid, s] : current)
                if (!adopted.count(sid))
                    vanished.push_back(sid);
            current = std::move(adopted);
        });
        // Connected means connected with the host's own sessions: whoever sees the connection
        // never sees the list of the host before.
        app.local.host->stream.set(connection);
        for (const auto& sid : vanished) {
            conout::emit_local_console_closed(app, local_client_id(app.local), sid, "the session ended");
            report_session_done(app, sid, "the session ended");
        }
        if (auto reports = hello->find("reports"); reports != hello->end() && reports->is_array())
            for (const auto& r : *reports)
                if (r.is_object() && r.contains("sid") && r["sid"].is_string() && r.contains("outcome")
                    && r["outcome"].is_string())
                    report_session_done(app, r["sid"].get<std::string>(), r["outcome"].get<std::string>());
        if (auto hooks = hello->find("hooks"); hooks != hello->end() && hooks->is_array())
            for (const auto& h : *hooks)
                if (h.is_object() && h.contains("sid") && h["sid"].is_string())
                    forward_hook(
                        app, 0, h["sid"].get<std::string>(), h.contains("payload") ? h["payload"] : Json(nullptr));

        AppHostActions actions(app);
        for (;;) {
            auto message = reader.next_message();
            if (!message || !*message)
                return fail(kHostHungUp);
            handle_host_read(app.local, actions, **message);
        }
    }

} // namespace

void host_client_loop(App& app, fs::path discovery_path, const StopSignal& stop)
{
    bool previous_not_host = false;
    while (!stop.stop_requested()) {
        Result<void> pass;
        try {
            pass = one_pass(app, discovery_path, stop);
        } catch (const std::exception& e) {
            pass = fail(e.what());
        }
        if (!pass)
            app.local.host->last_error.set(std::string(utf8_prefix_chars(pass.error().message, kLastErrorChars)));
        app.local.host->stream.set(nullptr);
        if (!pass && pass.error().is(ErrorCode::NotTheHost)) {
            if (previous_not_host) {
                // A host that still runs is only busy: it is asked again, never replaced.
                if (!named_host_alive(read_discovery(discovery_path), discovery_path))
                    (void)start_terminal_host(discovery_path, app.timings.get<LocalTiming>(), &stop);
                previous_not_host = false;
            } else {
                previous_not_host = true;
            }
        } else {
            previous_not_host = false;
        }
        if (stop.wait_for(app.timings.get<LocalTiming>().reconnect_delay))
            break;
    }
}

} // namespace qv::local
