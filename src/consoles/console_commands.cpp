#include "consoles/console_commands.hpp"

#include "consoles/remote_console.hpp"
#include "core/pool.hpp"
#include "hostproto/protocol.hpp"
#include "local/ops.hpp"
#include "local/timing.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/console_output.hpp"

namespace qv::conout {

namespace {

    const char* kAttachingNote = "— attached to {} on this machine; asking for what it has said…";
    const char* kKeepsTryingSuffix = "; the console keeps trying";
    const char* kSameVersionNote = "— the terminal host has not answered; the session is still running. —";

    std::string fill(std::string_view pattern, std::string_view value)
    {
        std::string out(pattern);
        if (auto at = out.find("{}"); at != std::string::npos)
            out.replace(at, 2, value);
        return out;
    }

    std::string send_failed_note(std::string_view error)
    {
        return fill("— {}. It keeps running; this pane reconnects on its own. —", error);
    }

    std::string other_version_note(std::string_view version)
    {
        return fill("— this machine's terminal host is from {} and cannot answer that; it is replaced once no "
                    "session is running here. —",
            version);
    }

    void write_note(App& app, const std::string& session, std::string_view note)
    {
        local::emit_local_console_data(app, local::local_client_id(app.local), session, local::grey_note(note));
    }

    Result<bool> open_local(App& app, const std::string& project, const std::string& session,
        std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows)
    {
        if (project != local::local_project(app.local))
            return fail(kOtherMachine);
        auto found = local::find_local_session(app.local, session);
        if (!found)
            return fail(kLocalGone);
        (void)local::send_to_host(
            *app.local.host, hostproto::resize_request(session, cols.value_or(80), rows.value_or(24)));
        auto copy = found->scrollback->get();
        if (!copy.empty()) {
            conout_push(app, kConsoleData, project, session, copy);
            return true;
        }
        write_note(app, session, fill(kAttachingNote, found->name.value_or(session)));
        if (auto sent = local::send_to_host(*app.local.host, hostproto::snapshot_request(session)); !sent) {
            write_note(app, session, send_failed_note(sent.error().message));
            return true;
        }
        app.tasks.spawn([&app, session](const StopSignal& stop) {
            // The application's exit ends the wait, and no note is written then.
            if (!stop.wait_for(app.timings.get<local::LocalTiming>().snapshot_wait))
                await_local_snapshot(app, session);
        });
        return true;
    }

    Result<bool> open_remote(App& app, const std::string& project, const std::string& session, bool fresh,
        std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows)
    {
        ConsoleKey key { "console", project, session };
        std::shared_ptr<ConsoleHandle> replaced;
        {
            auto consoles = app.launcher.consoles.lock();
            auto it = consoles->find(key);
            if (it != consoles->end()) {
                if (!fresh)
                    return false;
                replaced = std::move(it->second);
                consoles->erase(it);
                replaced->closed->exchange(true);
                replaced->task->abort();
            }
        }
        replaced.reset();

        SignedIn who = TRY(app.platform.signed_in());
        auto size = std::make_shared<Locked<PaneSize>>(PaneSize { cols.value_or(80), rows.value_or(24) });
        auto pane = size->get();

        ConnectParams params { who.base_url, who.token, key.kind, project, session, pane.cols, pane.rows, fresh };
        auto task = RemoteConsoleTask::create();
        auto outbox = std::make_shared<Outbox>();
        auto closed = std::make_shared<std::atomic<bool>>(false);
        auto handle = std::make_shared<ConsoleHandle>(outbox, task, closed, size);
        // The console is in the table while it connects: a pane that mounts again meanwhile finds
        // it and costs no second connection.
        std::shared_ptr<ConsoleHandle> older;
        {
            auto consoles = app.launcher.consoles.lock();
            auto it = consoles->find(key);
            if (it != consoles->end()) {
                if (!fresh)
                    return false;
                // Two fresh opens at once: the later one's console stays.
                older = std::move(it->second);
                older->closed->exchange(true);
                older->task->abort();
            }
            (*consoles)[key] = handle;
        }
        older.reset();
        task->start(app, params, outbox, closed, size);

        FirstConnect first;
        {
            // The connection is made on the console's own task; waiting for it holds no worker.
            ThreadPool::WaitElsewhere waiting;
            first = task->await_first();
        }
        if (first.outcome != FirstConnect::Outcome::Failed)
            return true; // connected, or closed by request meanwhile
        if (console_error_is_fatal(first.error)) {
            std::shared_ptr<ConsoleHandle> removed;
            {
                auto consoles = app.launcher.consoles.lock();
                auto it = consoles->find(key);
                if (it != consoles->end() && it->second == handle) {
                    removed = std::move(it->second);
                    consoles->erase(it);
                }
            }
            removed.reset();
            return fail_with(first.error);
        }
        // A step the platform did not answer: the pane is told which, while the console keeps
        // trying with back-off like after a lost connection.
        if (first.error.is(ErrorCode::TimedOut))
            return fail(first.error.message + kKeepsTryingSuffix, ErrorCode::TimedOut);
        return true;
    }

} // namespace

bool is_local_project(const std::string& project) { return !project.empty() && project[0] == '@'; }

Result<bool> console_open(App& app, const std::string& project, const std::string& session, bool fresh,
    std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows)
{
    if (is_local_project(project))
        return open_local(app, project, session, cols, rows);
    return open_remote(app, project, session, fresh, cols, rows);
}

void await_local_snapshot(App& app, const std::string& session)
{
    auto found = local::find_local_session(app.local, session);
    if (!found)
        return;
    if (!found->scrollback->get().empty())
        return;
    auto version = app.local.host_version.get();
    if (version.empty() || version == kVersion)
        write_note(app, session, kSameVersionNote);
    else
        write_note(app, session, other_version_note(version));
}

Result<void> console_send(App& app, const std::string& project, const std::string& session, const std::string& data)
{
    if (is_local_project(project)) {
        if (!local::find_local_session(app.local, session))
            return fail(kLocalNotRunning);
        return local::send_to_host(*app.local.host, hostproto::write_request(session, data));
    }
    auto consoles = app.launcher.consoles.lock();
    auto it = consoles->find(ConsoleKey { "console", project, session });
    if (it == consoles->end())
        return fail(kConsoleNotOpen);
    auto text = dump_json(Json { { "type", "data" }, { "data", data } });
    if (!it->second->outbox->send(OutMessage { OutMessage::Kind::Text, std::move(text) }))
        return fail(kConsoleChannelClosed);
    return {};
}

void resize_console(
    App& app, const std::string& project, const std::string& session, std::uint16_t cols, std::uint16_t rows)
{
    if (is_local_project(project)) {
        if (local::find_local_session(app.local, session))
            (void)local::send_to_host(*app.local.host, hostproto::resize_request(session, cols, rows));
        return;
    }
    auto consoles = app.launcher.consoles.lock();
    auto it = consoles->find(ConsoleKey { "console", project, session });
    if (it == consoles->end())
        return;
    it->second->size->set(PaneSize { cols, rows });
    (void)it->second->outbox->send(OutMessage {
        OutMessage::Kind::Text, dump_json(Json { { "type", "resize" }, { "cols", cols }, { "rows", rows } }) });
}

void console_close(App& app, const std::string& project, const std::string& session)
{
    if (is_local_project(project))
        return;
    std::shared_ptr<ConsoleHandle> removed;
    {
        auto consoles = app.launcher.consoles.lock();
        auto it = consoles->find(ConsoleKey { "console", project, session });
        if (it == consoles->end())
            return;
        removed = std::move(it->second);
        consoles->erase(it);
        removed->closed->exchange(true);
        (void)removed->outbox->send(OutMessage { OutMessage::Kind::Close, {} });
        removed->task->abort();
    }
    removed.reset();
}

bool console_is_open(App& app, const std::string& project, const std::string& session)
{
    if (is_local_project(project))
        return local::find_local_session(app.local, session) != nullptr;
    auto consoles = app.launcher.consoles.lock();
    return consoles->count(ConsoleKey { "console", project, session }) != 0;
}

} // namespace qv::conout
