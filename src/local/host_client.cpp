#include "local/host_client.hpp"

#include "core/encode.hpp"
#include "local/heartbeat.hpp"
#include "local/host_socket.hpp"
#include "local/ops.hpp"
#include "local/reports.hpp"
#include "local/timing.hpp"
#include "shell/app.hpp"
#include "shell/console_output.hpp"
#include "shell/token.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::local {

namespace {

    std::string str_or(const Json& obj, const char* key, std::string fallback = {})
    {
        if (obj.is_object()) {
            auto it = obj.find(key);
            if (it != obj.end() && it->is_string())
                return it->get<std::string>();
        }
        return fallback;
    }

    std::optional<std::string> opt_str(const Json& obj, const char* key)
    {
        auto it = obj.find(key);
        if (it != obj.end() && it->is_string())
            return it->get<std::string>();
        return std::nullopt;
    }

    Result<std::string> own_executable()
    {
        if (!host_executable_override().empty())
            return host_executable_override();
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail(os_error_text(ec.value()));
        return path_to_utf8(p);
    }

    std::shared_ptr<LocalSession> session_from(const Json& entry, bool with_scrollback)
    {
        auto s = std::make_shared<LocalSession>();
        s->sid = str_or(entry, "sid");
        s->name = opt_str(entry, "name");
        s->cwd = str_or(entry, "cwd");
        s->started_at = str_or(entry, "startedAt");
        if (with_scrollback)
            s->scrollback->set(str_or(entry, "scrollback"));
        return s;
    }

    Locked<std::map<std::string, std::chrono::steady_clock::time_point>>& undelivered_note_times()
    {
        static Locked<std::map<std::string, std::chrono::steady_clock::time_point>> times;
        return times;
    }

    void retire_if_outdated(App& app)
    {
        bool empty = app.local.sessions.with([](auto& s) { return s.empty(); });
        auto version = app.local.host_version.get();
        if (empty && !version.empty() && version != kVersion)
            (void)send_to_host(*app.local.host, Json { { "op", "retire" } });
    }

} // namespace

std::string first_chars(std::string_view text, std::size_t n)
{
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < n) {
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            ++pos;
        ++count;
    }
    return std::string(text.substr(0, pos));
}

std::string owner_fingerprint(const std::string& token) { return sha256_hex(token).substr(0, 16); }

std::optional<Discovery> read_host_discovery(const fs::path& path)
{
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    auto j = parse_json_lenient(*text);
    if (!j || !j->is_object())
        return std::nullopt;
    auto port = j->find("port");
    if (port == j->end() || !port->is_number_unsigned())
        return std::nullopt;
    auto low = static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xFFFF);
    if (low == 0)
        return std::nullopt;
    auto token = j->find("token");
    if (token == j->end() || !token->is_string() || token->get<std::string>().empty())
        return std::nullopt;
    return Discovery { token->get<std::string>(), low };
}

Result<Discovery> start_terminal_host(const fs::path& path)
{
    auto exe = TRY(own_executable());
    auto before = read_host_discovery(path);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the host outlives this window and is not hit by signals to our group.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD })
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path_text = path_to_utf8(path);
    std::string arg0 = exe, arg1 = "--pty-host";
    char* argv[] = { arg0.data(), arg1.data(), path_text.data(), nullptr };
    pid_t pid = 0;
    int err = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
        return fail("could not start the terminal host: " + os_error_text(err));

    // The reaper collects the host's exit status so it never lingers as a zombie; the host is
    // otherwise left to live on by itself.
    auto exited = std::make_shared<std::atomic<bool>>(false);
    std::thread([pid, exited] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        exited->store(true);
    }).detach();

    const auto& t = local_timing();
    auto deadline = std::chrono::steady_clock::now() + t.host_start_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(t.host_start_poll);
        auto now = read_host_discovery(path);
        if (now && (!before || before->token != now->token))
            return *now;
        if (exited->load())
            return fail("the terminal host exited immediately");
    }
    return fail("the terminal host did not start");
}

void handle_host_message(App& app, const Json& msg)
{
    auto type = str_or(msg, "type");
    auto sid = str_or(msg, "sid");
    auto client_id = local_client_id(app.local);
    if (type == "data") {
        auto text = str_or(msg, "data");
        if (auto s = find_local_session(app.local, sid))
            append_scrollback(*s->scrollback, text);
        emit_local_console_data(app, client_id, sid, text);
    } else if (type == "done") {
        report_session_done(app, sid, str_or(msg, "outcome", "the session ended"));
    } else if (type == "hook") {
        auto id = msg.find("id");
        if (id != msg.end() && id->is_number_unsigned()) {
            auto payload = msg.contains("payload") ? msg["payload"] : Json(nullptr);
            forward_hook(app, id->get<std::uint64_t>(), sid, payload);
        }
    } else if (type == "gone") {
        bool removed = app.local.sessions.with([&](auto& s) { return s.erase(sid) > 0; });
        if (removed)
            conout::emit_local_console_closed(app, client_id, sid, "the session ended");
        retire_if_outdated(app);
    } else if (type == "started") {
        auto s = session_from(msg, false);
        app.local.sessions.with([&](auto& sessions) { sessions[s->sid] = s; });
    } else if (type == "snapshot") {
        auto text = str_or(msg, "data");
        if (auto s = find_local_session(app.local, sid))
            s->scrollback->set(text);
        if (!text.empty()) {
            emit_local_console_data(app, client_id, sid, text);
            return;
        }
        auto flag = [&](const char* key) {
            auto it = msg.find(key);
            return !(it != msg.end() && it->is_boolean() && !it->get<bool>());
        };
        bool found = flag("found"), alive = flag("alive");
        std::uint64_t seconds = 0;
        if (auto q = msg.find("quietMs"); q != msg.end() && q->is_number_unsigned())
            seconds = q->get<std::uint64_t>() / 1000;
        std::string note;
        if (!found)
            note = "— the terminal host is not running this session any more. —";
        else if (!alive)
            note = "— this session's shell has exited. —";
        else
            note = "— nothing has been printed here yet (" + std::to_string(seconds)
                + "s so far). The shell is running; type into it and it answers. —";
        emit_local_console_data(app, client_id, sid, grey_note(note));
    } else if (type == "undelivered") {
        auto why = str_or(msg, "why", "the terminal host did not say why");
        auto now = std::chrono::steady_clock::now();
        bool print = undelivered_note_times().with([&](auto& times) {
            auto it = times.find(sid);
            if (it != times.end() && now >= it->second && now - it->second < local_timing().undelivered_note_gap)
                return false;
            if (it != times.end() && it->second > now)
                return false;
            times[sid] = now;
            return true;
        });
        if (print)
            emit_local_console_data(app, client_id, sid,
                "\r\n\x1b[33m— what you typed did not reach this session: " + why + ". —\x1b[0m\r\n");
    } else if (type == "start-failed") {
        auto message = str_or(msg, "message", "the session could not be started");
        app.local.sessions.with([&](auto& s) { s.erase(sid); });
        emit_local_console_data(
            app, client_id, sid, "\r\n\x1b[31mCould not start a session here: " + message + "\x1b[0m\r\n");
        conout::emit_local_console_closed(app, client_id, sid, message);
        report_session_closed(app, sid, message);
    }
}

namespace {

    // One pass: connect, greet, adopt, read until the host goes. Answers the error text of a
    // failed pass, or none when it ended quietly.
    std::optional<std::string> one_pass(App& app, const fs::path& path)
    {
        const auto& t = local_timing();
        Fd sock;
        Discovery found;
        bool connected = false;
        if (auto d = read_host_discovery(path)) {
            if (auto s = connect_loopback(d->port, t.discovery_connect_timeout)) {
                sock = std::move(*s);
                found = *d;
                connected = true;
            }
        }
        if (!connected) {
            auto started = start_terminal_host(path);
            if (!started)
                return started.error().message;
            auto s = connect_loopback(started->port, t.fresh_host_connect_timeout);
            if (!s)
                return "could not reach the terminal host: " + s.error().message;
            sock = std::move(*s);
            found = *started;
        }

        auto writer = duplicate(sock);
        if (!writer)
            return writer.error().message;
        LineReader reader(sock.get());

        auto token = load_api_token();
        auto fp = token ? owner_fingerprint(*token) : std::string();
        {
            HostConnection hello(::dup(sock.get()));
            if (hello.fd() < 0)
                return last_os_error();
            if (auto w = hello.write_json_line(Json { { "fp", fp }, { "op", "hello" }, { "token", found.token } }); !w)
                return w.error().message;
        }

        std::string line;
        if (reader.read_line(line, t.hello_timeout) != LineReader::Status::Line)
            return std::string(kNotTheHost);
        auto hello = parse_json_lenient(line);
        if (!hello || !hello->is_object() || str_or(*hello, "type") != "hello" || !hello->contains("proto")
            || !(*hello)["proto"].is_number_integer() || (*hello)["proto"].get<std::int64_t>() != 2)
            return std::string(kNotTheHost);

        auto version = str_or(*hello, "version");
        auto sessions = hello->find("sessions");
        bool no_sessions = sessions != hello->end() && sessions->is_array() && sessions->empty();
        if (no_sessions && !version.empty() && version != kVersion) {
            HostConnection retire(writer->release());
            (void)retire.write_json_line(Json { { "op", "retire" } });
            return std::nullopt;
        }

        app.local.host_version.set(version);
        app.local.host->stream.set(std::make_shared<HostConnection>(writer->release()));

        std::map<std::string, std::shared_ptr<LocalSession>> adopted;
        if (sessions != hello->end() && sessions->is_array())
            for (const auto& entry : *sessions)
                if (entry.is_object()) {
                    auto s = session_from(entry, true);
                    adopted[s->sid] = s;
                }
        std::vector<std::string> vanished;
        app.local.sessions.with([&](auto& current) {
            for (auto& [sid, s] : current)
                if (!adopted.count(sid))
                    vanished.push_back(sid);
            current = std::move(adopted);
        });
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

        for (;;) {
            auto status = reader.read_line(line);
            if (status != LineReader::Status::Line)
                return std::string(kHostHungUp);
            auto msg = parse_json_lenient(line);
            if (!msg || !msg->is_object() || !msg->contains("type") || !(*msg)["type"].is_string())
                continue;
            handle_host_message(app, *msg);
        }
    }

} // namespace

void host_client_loop(App& app, fs::path discovery_path, std::shared_ptr<std::atomic<bool>> stop)
{
    bool previous_not_host = false;
    while (!stop || !stop->load()) {
        std::optional<std::string> error;
        try {
            error = one_pass(app, discovery_path);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error)
            app.local.host->last_error.set(first_chars(*error, kLastErrorChars));
        app.local.host->stream.set(nullptr);
        if (error && *error == kNotTheHost) {
            if (previous_not_host) {
                (void)start_terminal_host(discovery_path);
                previous_not_host = false;
            } else {
                previous_not_host = true;
            }
        } else {
            previous_not_host = false;
        }
        std::this_thread::sleep_for(local_timing().reconnect_delay);
    }
}

} // namespace qv::local
