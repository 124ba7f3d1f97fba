#include "coach_fixture.hpp"

#include "agents/agent_discovery.hpp"
#include "coach/briefing.hpp"
#include "support/live_files.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv::test {

void set_env(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

bool process_alive(pid_t pid)
{
    std::string text = whole_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void CoachTest::SetUp()
{
    std::string tmpl = (fs::temp_directory_path() / "qv-coach-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    fake_dir = fs::path(QV_SOURCE_DIR) / "tests" / "coach" / "fake_claude";
    log_file = root / "engine.log";
    pid_file = root / "helpers.pids";
    for (const char* name : { "PATH", "XDG_DATA_HOME", "CLAUDE_CONFIG_DIR", "FAKE_CLAUDE_LOG", "FAKE_CLAUDE_PIDS",
             "FAKE_CLAUDE_MODE", "FAKE_CLAUDE_VERSION", "FAKE_CLAUDE_VERSION_EXIT", "FAKE_CLAUDE_VERSION_ERR",
             "KLYME_META_DIGEST", "DISPLAY" }) {
        const char* v = std::getenv(name);
        m_saved_env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    const char* path = std::getenv("PATH");
    set_env("PATH", fake_dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
    set_env("XDG_DATA_HOME", (root / "data").string());
    set_env("CLAUDE_CONFIG_DIR", (root / "claude-config").string());
    set_env("FAKE_CLAUDE_LOG", log_file.string());
    set_env("FAKE_CLAUDE_PIDS", pid_file.string());
    set_env("DISPLAY", std::nullopt); // no screen to photograph unless a test supplies one
    local::reset_claude_cache();
    klyme::reset_digest_cache();
    timing().stderr_limit = std::chrono::milliseconds(2'000);
    klyme::turn_sources() = klyme::TurnSources { [] { return Result<os::Screenshot>(fail("no screen here")); },
        [](const klyme::CoachTiming&) { return std::optional<std::string>(); } };
    app.events.subscribe([this](const std::string& event, const Json& payload) {
        std::lock_guard g(m_mutex);
        m_events.push_back({ event, payload });
    });
}

void CoachTest::TearDown()
{
    klyme::shutdown_coaches(app.klyme, timing());
    for (pid_t p : helper_pids())
        if (process_alive(p))
            ::kill(p, SIGKILL);
    klyme::reset_turn_sources();
    local::reset_claude_cache();
    for (auto& [name, value] : m_saved_env)
        set_env(name.c_str(), value);
    std::error_code ec;
    fs::remove_all(root, ec);
}

std::vector<Emitted> CoachTest::events()
{
    std::lock_guard g(m_mutex);
    return m_events;
}

void CoachTest::clear_events()
{
    std::lock_guard g(m_mutex);
    m_events.clear();
}

std::vector<std::string> CoachTest::deltas(const std::string& id)
{
    std::vector<std::string> out;
    for (auto& e : events())
        if (e.event == "klyme-delta" && e.payload["id"] == id)
            out.push_back(e.payload["text"].get<std::string>());
    return out;
}

std::vector<std::string> CoachTest::states(const std::string& id)
{
    std::vector<std::string> out;
    for (auto& e : events())
        if (e.event == "klyme-state" && e.payload["id"] == id) {
            std::string s = e.payload["state"].get<std::string>();
            if (e.payload.contains("detail"))
                s += ": " + e.payload["detail"].get<std::string>();
            out.push_back(s);
        }
    return out;
}

std::vector<std::string> CoachTest::log_entries(const std::string& prefix)
{
    std::vector<std::string> out;
    for (auto& line : finished_lines(log_file))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size()));
    return out;
}

std::vector<Json> CoachTest::messages()
{
    std::vector<Json> out;
    for (auto& l : log_entries("line="))
        out.push_back(Json::parse(l));
    return out;
}

std::vector<pid_t> CoachTest::engine_pids()
{
    std::vector<pid_t> out;
    for (auto& p : log_entries("pid="))
        if (auto pid = whole_number(p))
            out.push_back(static_cast<pid_t>(*pid));
    return out;
}

bool CoachTest::wait_for_engines(std::size_t n)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine_pids().size() < n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<pid_t> CoachTest::helper_pids()
{
    std::vector<pid_t> out;
    for (auto& line : finished_lines(pid_file))
        if (auto pid = whole_number(line))
            out.push_back(static_cast<pid_t>(*pid));
    return out;
}

} // namespace qv::test
