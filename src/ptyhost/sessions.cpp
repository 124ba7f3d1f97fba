#include "ptyhost/sessions.hpp"

#include "core/text.hpp"
#include "core/white_space.hpp"

#include "agents/agent_discovery.hpp"
#include "agents/trust.hpp"
#include "hostproto/protocol.hpp"
#include "ptyhost/driver.hpp"
#include "ptyhost/host.hpp"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace qv::ptyhost {

using namespace hostproto;

namespace {

    // The person's shell, like the window application's terminal would start it.
    std::string shell_program()
    {
        const char* sh = std::getenv("SHELL");
        if (sh && sh[0] == '/' && is_valid_utf8(sh) && ::access(sh, X_OK) == 0)
            return sh;
        return "/bin/sh";
    }

    struct Helper {
        const char* file;
        const char* hook;
    };
    constexpr Helper kHelpers[] = {
        { "velu-checklist", "checklist" },
        { "velu-done", "done" },
        { "velu-build", "build" },
        { "tbx-status", "status" },
    };

    // Releases a start slot unless the session was put into the table.
    class StartSlot {
    public:
        StartSlot(PtyHostState& state, std::string sid)
            : m_state(state)
            , m_sid(std::move(sid))
        {
        }
        ~StartSlot()
        {
            if (!m_done)
                m_state.sessions.lock()->starting.erase(m_sid);
        }
        void insert(std::shared_ptr<HostSession> s)
        {
            auto t = m_state.sessions.lock();
            t->starting.erase(m_sid);
            t->map[m_sid] = std::move(s);
            m_done = true;
        }

    private:
        PtyHostState& m_state;
        std::string m_sid;
        bool m_done = false;
    };

} // namespace

fs::path session_tools_dir(const fs::path& discovery_path)
{
    fs::path parent = discovery_path.parent_path();
    if (parent.empty())
        parent = ".";
    return parent / "session-tools";
}

std::string settings_file_name(std::string_view sid)
{
    // One "_" for every other character, however many bytes it takes.
    std::string out = "session-";
    for (std::size_t i = 0; i < sid.size();) {
        char c = sid[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out.push_back(keep ? c : '_');
        auto lead = static_cast<unsigned char>(c);
        std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (len > 1 && !is_valid_utf8(sid.substr(i, len)))
            len = 1;
        i += len;
    }
    return out + ".settings.json";
}

Json settings_json(const fs::path& tbx_status)
{
    Json hooks = Json::object();
    for (const char* ev : { "SessionStart", "SessionEnd", "UserPromptSubmit", "Stop", "Notification" }) {
        Json cmd { { "command", os::shell_quote(tbx_status.string()) + " " + ev }, { "type", "command" } };
        hooks[ev] = Json::array({ Json { { "hooks", Json::array({ cmd }) } } });
    }
    return Json { { "hooks", hooks }, { "skipDangerousModePermissionPrompt", true } };
}

std::string helper_script(const std::string& executable, std::string_view hook)
{
    return "#!/bin/sh\nexec " + os::shell_quote(executable) + " --hook " + std::string(hook) + " \"$@\"\n";
}

std::string utc_timestamp(std::time_t t)
{
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::uint64_t now_millis()
{
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<void> ptyhost_start_session(PtyHostState& state, const std::string& sid, const std::optional<std::string>& name,
    const std::optional<std::string>& cwd, const std::string& prompt)
{
    {
        auto t = state.sessions.lock();
        // A sid that runs, or is being started by another connection, is left alone.
        if (t->map.count(sid) || t->starting.count(sid))
            return {};
        std::size_t n = t->map.size() + t->starting.size();
        if (n >= kMaxSessions)
            return fail("this machine is already running " + std::to_string(n) + " local sessions");
        t->starting.insert(sid);
    }
    StartSlot slot(state, sid);

    auto cli = local::find_claude_cli(state.timing.discovery);
    if (!cli) {
        local::reset_claude_cache();
        return fail("Claude Code is not installed on this machine");
    }

    fs::path folder;
    std::string trimmed = cwd ? std::string(trim_white_space(*cwd)) : std::string();
    if (trimmed.empty()) {
        folder = local::home_dir();
    } else {
        folder = fs::path(trimmed);
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            return fail("no such folder on this machine: " + trimmed);
    }
    std::string cwd_text = path_to_utf8(folder);

    (void)klyme::prepare_claude_config(folder);

    std::optional<fs::path> settings_file;
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("TBX_LOCAL_SESSION", "1");
    env.emplace_back("TERM", "xterm-256color");
    env.emplace_back("COLORTERM", "truecolor");
    env.emplace_back("TBX_SID", sid);
    env.emplace_back("TBX_HOOK_ADDR", state.hook_addr);
    env.emplace_back("TBX_HOOK_TOKEN", state.token);

    fs::path tools = session_tools_dir(state.discovery_path);
    std::error_code ec;
    fs::create_directories(tools, ec);
    if (!ec && !state.executable.empty()) {
        for (auto& h : kHelpers)
            (void)write_file_atomic(tools / h.file, helper_script(state.executable, h.hook), 0755);
        fs::path settings = tools / settings_file_name(sid);
        if (write_file_atomic(settings, dump_json(settings_json(tools / "tbx-status"), 2), 0644))
            settings_file = settings;
        if (const char* path = std::getenv("PATH"))
            env.emplace_back("PATH", path_to_utf8(tools) + ":" + path);
    }

    auto pair = os::native_pty_system().openpty(os::PtySize { kSessionRows, kSessionCols });
    if (!pair)
        return fail("could not open a terminal: " + pair.error().message);

    os::CommandBuilder cmd;
    cmd.program = shell_program();
    cmd.cwd = folder.string();
    cmd.env = std::move(env);
    auto child = pair->slave->spawn_command(cmd);
    pair->slave.reset();
    if (!child)
        return fail("could not start a shell: " + child.error().message);
    auto reader = pair->master->try_clone_reader();
    if (!reader) {
        (*child)->kill();
        return fail("could not read the terminal: " + reader.error().message);
    }
    auto writer = pair->master->take_writer();
    if (!writer) {
        (*child)->kill();
        return fail("could not write to the terminal: " + writer.error().message);
    }

    auto session = std::make_shared<HostSession>();
    session->sid = sid;
    session->cwd = cwd_text;
    session->name = name;
    session->last_output_ms.store(now_millis());
    session->writer = std::move(*writer);
    session->console = std::move(pair->master);
    session->child = std::move(*child);
    session->started_at = utc_timestamp(std::time(nullptr));

    // Output read before the session is listed is already kept and broadcast.
    PtyHostState* st = &state;
    if (!spawn_detached(
            [st, session, r = std::move(*reader)]() mutable { pump_pty_output(*st, session, std::move(r)); })) {
        pty_kill(*session);
        return fail("could not read the terminal: the system refused a new thread");
    }

    slot.insert(session);
    ptyhost_touch(state);
    ptyhost_send_to_launcher(state, started_message(sid, name, cwd_text, session->started_at));

    std::string agent = cli->command;
    spawn_detached([st, agent, prompt, settings_file, session] {
        drive_agent_start(*st, agent, prompt, settings_file, session);
    });
    return {};
}

std::shared_ptr<HostSession> ptyhost_find_session(PtyHostState& state, const std::string& sid)
{
    auto t = state.sessions.lock();
    auto it = t->map.find(sid);
    return it == t->map.end() ? nullptr : it->second;
}

std::shared_ptr<HostSession> ptyhost_remove_session(PtyHostState& state, const std::string& sid)
{
    auto t = state.sessions.lock();
    auto it = t->map.find(sid);
    if (it == t->map.end())
        return nullptr;
    auto s = std::move(it->second);
    t->map.erase(it);
    return s;
}

Result<void> pty_write(HostSession& session, std::string_view data)
{
    std::lock_guard g(session.writer_mutex);
    if (!session.writer)
        return fail("the terminal has no input");
    return session.writer->write_all(data);
}

void pty_paste(PtyHostState& state, std::shared_ptr<HostSession> session, std::string text)
{
    PtyHostState* st = &state;
    spawn_detached([st, session, text = std::move(text)] { pty_paste_body(*st, *session, text); });
}

void pty_resize(HostSession& session, std::uint16_t cols, std::uint16_t rows)
{
    std::lock_guard g(session.console_mutex);
    if (session.console)
        (void)session.console->resize(os::PtySize { rows, cols });
}

void pty_kill(HostSession& session)
{
    {
        std::lock_guard g(session.child_mutex);
        if (session.child)
            session.child->kill();
    }
    session.alive.store(false);
}

bool session_alive(HostSession& session)
{
    if (!session.alive.load())
        return false;
    std::lock_guard g(session.child_mutex);
    if (!session.child)
        return true;
    auto r = session.child->try_wait();
    if (r && *r) {
        session.alive.store(false);
        return false;
    }
    return true;
}

} // namespace qv::ptyhost
