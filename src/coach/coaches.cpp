#include "coach/coaches.hpp"

#include "agents/agent_discovery.hpp"
#include "agents/trust.hpp"
#include "core/fs.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"

#include <algorithm>
#include <cerrno>
#include <future>
#include <unistd.h>

namespace qv::klyme {

namespace {

    using Clock = std::chrono::steady_clock;

    // The discovery hands out how a shell starts the tool: the bare name, or a path in single
    // quotes. The path is read back from the quotes; anything else means the bare name.
    std::optional<std::string> unquote_single(const std::string& text)
    {
        std::string out;
        std::size_t i = 0;
        bool any = false;
        while (i < text.size()) {
            if (text[i] == '\'') {
                auto end = text.find('\'', i + 1);
                if (end == std::string::npos)
                    return std::nullopt;
                out.append(text, i + 1, end - i - 1);
                i = end + 1;
                any = true;
            } else if (text.compare(i, 2, "\\'") == 0) {
                out.push_back('\'');
                i += 2;
            } else {
                return std::nullopt;
            }
        }
        if (!any)
            return std::nullopt;
        return out;
    }

    std::string start_failure(const std::string& why)
    {
        return "Couldn't start claude: " + why + ". Install Claude Code, or set its path.";
    }

    std::string run_failure(const std::string& why)
    {
        return "Couldn't run claude: " + why + ". Install Claude Code, or set its path.";
    }

    bool is_blank(const std::string& s) { return trim_ascii_space(s).empty(); }

} // namespace

void CoachSession::set_child(std::shared_ptr<EngineProcess> proc)
{
    m_current.set(proc);
    child = std::move(proc);
}

CliCommand resolve_claude_command(const std::optional<std::string>&, const local::DiscoveryTiming& discovery)
{
    CliCommand cmd;
    cmd.program = "claude";
    if (auto cli = local::find_claude_cli(discovery)) {
        if (cli->command != "claude") {
            if (auto path = unquote_single(cli->command))
                cmd.program = *path;
        }
    }
    return cmd;
}

std::vector<std::string> engine_command_line(
    const CliCommand& cli, const std::string& model, const std::string& system_prompt)
{
    std::vector<std::string> argv { cli.program };
    argv.insert(argv.end(), cli.args.begin(), cli.args.end());
    argv.push_back("-p");
    std::string m = trim_ascii_space(model);
    if (!m.empty()) {
        argv.push_back("--model");
        argv.push_back(m);
    }
    std::string prompt = is_blank(system_prompt) ? std::string(kDefaultSystemPrompt) : system_prompt;
    if (cli.via_cmd)
        std::replace_if(
            prompt.begin(), prompt.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    for (const char* a : { "--input-format", "stream-json", "--output-format", "stream-json",
             "--include-partial-messages", "--verbose", "--append-system-prompt" })
        argv.push_back(a);
    argv.push_back(prompt);
    argv.push_back("--disallowed-tools");
    argv.push_back(kDisallowedTools);
    return argv;
}

void emit_klyme_state(
    App& app, const std::string& id, const std::string& state, const std::optional<std::string>& detail)
{
    try {
        OrderedJson payload { { "id", id }, { "state", state } };
        if (detail)
            payload["detail"] = *detail;
        app.emit("klyme-state", payload);
    } catch (...) {
        // A failed emission changes nothing for the coach.
    }
}

std::shared_ptr<CoachSession> find_session(KlymeState& state, const std::string& id)
{
    return state.sessions.with([&](auto& map) -> std::shared_ptr<CoachSession> {
        auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    });
}

void run_in_turn(const std::shared_ptr<CoachSession>& session, std::function<void()> job)
{
    {
        std::lock_guard g(session->queue_mutex);
        session->queue.push_back(std::move(job));
        if (session->queue_running)
            return; // the one running now takes it up after what is before it
        session->queue_running = true;
    }
    blocking_pool().post([session] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard g(session->queue_mutex);
                if (session->queue.empty()) {
                    session->queue_running = false;
                    return;
                }
                next = std::move(session->queue.front());
                session->queue.pop_front();
            }
            try {
                next();
            } catch (...) {
                // Each piece answers its own caller; one that throws must not stop the rest.
            }
        }
    });
}

void kill_coach_session(CoachSession& session)
{
    session.stdin_writer.reset();
    if (auto proc = session.child) {
        proc->terminate_and_wait();
        // Listed as running until here, where it has ended.
        session.set_child(nullptr);
        proc.reset(); // its pipes close with it
    }
    session.last_digest.reset();
}

namespace {

    // What a start or a stop asked now does at once: a turn waiting on the engine must not hold
    // them for its silence limit. The engine's whole group ends and every wait on it wakes; the
    // job in line then reaps it.
    void end_engine_now(CoachSession& session)
    {
        if (auto proc = session.current())
            proc->abort();
    }

} // namespace

void start_coach_async(App& app, KlymeState& state, const std::string& id, const StartOptions& options,
    std::function<void(Result<void>)> done)
{
    std::call_once(state.exit_step_added, [&] {
        app.exit_steps.with([](auto& steps) {
            steps.push_back([](App& a) { shutdown_coaches(a.klyme, a.timings.get<CoachTiming>()); });
        });
    });
    auto session = state.sessions.with([&](auto& map) {
        auto& slot = map[id];
        if (!slot)
            slot = std::make_shared<CoachSession>();
        ++slot->starts_waiting;
        return slot;
    });
    end_engine_now(*session);
    // The discovery may take seconds on a cold cache; nothing is locked meanwhile.
    CliCommand cli = resolve_claude_command(options.claude_path, app.timings.get<local::DiscoveryTiming>());

    run_in_turn(session, [&app, &state, session, id, options, cli = std::move(cli), done = std::move(done)] {
        state.sessions.with([&](auto&) { --session->starts_waiting; });
        Result<void> result = fail("the coach could not be started");
        try {
            result = [&]() -> Result<void> {
                std::unique_lock lock(session->mutex);
                kill_coach_session(*session);
                fs::path folder = coach_folder();
                TRYV(prepare_claude_config(folder));
                if (session->closed)
                    return fail("the application is closing");
                auto argv = engine_command_line(cli, options.model, options.system_prompt);
                auto proc = EngineProcess::start(argv, folder);
                if (!proc)
                    return fail(start_failure(proc.error().message));
                session->stdin_writer = (*proc)->take_stdin();
                session->set_child(std::move(*proc));
                return {};
            }();
        } catch (const std::exception& e) {
            result = fail(std::string("the coach could not be started: ") + e.what());
        }
        if (result)
            emit_klyme_state(app, id, "idle");
        else
            emit_klyme_state(app, id, "error", result.error().message);
        done(std::move(result));
    });
}

void stop_coach_async(App& app, KlymeState& state, const std::string& id, std::function<void()> done)
{
    auto session = find_session(state, id);
    if (!session) {
        emit_klyme_state(app, id, "stopped");
        done();
        return;
    }
    end_engine_now(*session);
    run_in_turn(session, [&app, &state, session, id, done = std::move(done)] {
        {
            std::unique_lock lock(session->mutex);
            kill_coach_session(*session);
        }
        // Gone from the state once its engine has ended, unless a start asked for since wants it.
        state.sessions.with([&](auto& map) {
            auto it = map.find(id);
            if (it != map.end() && it->second == session && session->starts_waiting == 0)
                map.erase(it);
        });
        emit_klyme_state(app, id, "stopped");
        done();
    });
}

Result<void> start_coach(App& app, KlymeState& state, const std::string& id, const StartOptions& options)
{
    auto ended = std::make_shared<std::promise<Result<void>>>();
    auto result = ended->get_future();
    start_coach_async(app, state, id, options, [ended](Result<void> r) { ended->set_value(std::move(r)); });
    return result.get();
}

void stop_coach(App& app, KlymeState& state, const std::string& id)
{
    auto ended = std::make_shared<std::promise<void>>();
    auto result = ended->get_future();
    stop_coach_async(app, state, id, [ended] { ended->set_value(); });
    result.get();
}

std::vector<std::string> running_coaches(KlymeState& state)
{
    auto all = state.sessions.with([](auto& map) {
        std::vector<std::pair<std::string, std::shared_ptr<CoachSession>>> v(map.begin(), map.end());
        return v;
    });
    std::vector<std::string> ids;
    for (auto& [id, session] : all)
        if (session && session->current())
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

Result<std::string> probe_claude(
    const std::optional<std::string>& path_setting, const local::DiscoveryTiming& discovery, const CoachTiming& timing)
{
    CliCommand cli = resolve_claude_command(path_setting, discovery);
    std::vector<std::string> argv { cli.program };
    argv.insert(argv.end(), cli.args.begin(), cli.args.end());
    argv.push_back("--version");
    auto started = EngineProcess::start(argv, fs::path());
    if (!started)
        return fail(run_failure(started.error().message));
    auto proc = std::move(*started);
    proc->take_stdin().reset(); // the probe reads nothing
    UniqueFd out = proc->take_stdout();
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n > 0) {
            if (text.size() < (1u << 20))
                text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(run_failure(last_os_error()));
        break;
    }
    int code = proc->wait_exit();
    if (code == 0)
        return trim_ascii_space(to_valid_utf8(text));
    return fail(proc->take_stderr(timing.stderr_limit));
}

void shutdown_coaches(KlymeState& state, const CoachTiming& timing)
{
    auto all = state.sessions.with([](auto& map) {
        std::vector<std::shared_ptr<CoachSession>> v;
        for (auto& [id, s] : map)
            if (s)
                v.push_back(std::move(s));
        map.clear();
        return v;
    });
    // First end every process at once: a turn waiting on one wakes up and lets go of its lock.
    for (auto& s : all) {
        s->closed = true;
        if (auto proc = s->current())
            proc->abort();
    }
    const auto deadline = Clock::now() + timing.exit_grace;
    for (auto& s : all) {
        std::unique_lock lock(s->mutex, std::defer_lock);
        if (lock.try_lock_until(deadline))
            kill_coach_session(*s);
        // Otherwise its process group is already killed; whoever holds the lock finishes up.
    }
}

} // namespace qv::klyme
