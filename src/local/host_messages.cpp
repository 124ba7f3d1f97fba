#include "local/host_messages.hpp"

#include "core/locked.hpp"
#include "hostproto/protocol.hpp"
#include "local/ops.hpp"
#include "local/session.hpp"
#include "shell/states.hpp"

#include <map>

namespace qv::local {

using namespace hostproto;

namespace {

    Locked<std::map<std::string, std::chrono::steady_clock::time_point>>& undelivered_note_times()
    {
        static Locked<std::map<std::string, std::chrono::steady_clock::time_point>> times;
        return times;
    }

    void retire_if_outdated(LocalState& local, HostMessageActions& actions)
    {
        bool empty = local.sessions.with([](auto& s) { return s.empty(); });
        auto version = local.host_version.get();
        if (empty && !version.empty() && version != kVersion)
            actions.retire_host();
    }

} // namespace

void handle_host_output(LocalState& local, HostMessageActions& actions, std::string_view sid, std::string_view text)
{
    std::string id(sid);
    if (auto s = find_local_session(local, id))
        append_scrollback(*s->scrollback, text);
    actions.console_data(id, text);
}

// Here rather than beside the other LocalState operations: the host-message handling uses them
// and is built without the rest of the bridge for fuzzing.
std::shared_ptr<LocalSession> find_local_session(LocalState& state, const std::string& sid)
{
    auto sessions = state.sessions.lock();
    auto it = sessions->find(sid);
    return it == sessions->end() ? nullptr : it->second;
}

std::string grey_note(std::string_view note) { return "\x1b[90m" + std::string(note) + "\x1b[0m\r\n"; }

std::shared_ptr<LocalSession> local_session_from(const Json& entry, bool with_scrollback)
{
    auto e = read_session_entry(entry);
    auto s = std::make_shared<LocalSession>();
    s->sid = std::move(e.sid);
    s->name = std::move(e.name);
    s->cwd = std::move(e.cwd);
    s->started_at = std::move(e.started_at);
    if (with_scrollback)
        s->scrollback->set(std::move(e.scrollback));
    return s;
}

void handle_host_message(LocalState& local, HostMessageActions& actions, const Json& msg)
{
    auto type = str_field(msg, "type");
    auto sid = str_field(msg, "sid");
    if (type == hostproto::msg::data) {
        handle_host_output(local, actions, sid, str_field(msg, "data"));
    } else if (type == hostproto::msg::done) {
        actions.session_done(sid, str_field(msg, "outcome", "the session ended"));
    } else if (type == hostproto::msg::hook) {
        auto id = msg.find("id");
        if (id != msg.end() && id->is_number_unsigned()) {
            auto payload = msg.contains("payload") ? msg["payload"] : Json(nullptr);
            actions.hook(id->get<std::uint64_t>(), sid, payload);
        }
    } else if (type == hostproto::msg::gone) {
        bool removed = local.sessions.with([&](auto& s) { return s.erase(sid) > 0; });
        if (removed)
            actions.console_closed(sid, "the session ended");
        retire_if_outdated(local, actions);
    } else if (type == hostproto::msg::started) {
        auto s = local_session_from(msg, false);
        local.sessions.with([&](auto& sessions) { sessions[s->sid] = s; });
    } else if (type == hostproto::msg::snapshot) {
        auto text = str_field(msg, "data");
        if (auto s = find_local_session(local, sid))
            s->scrollback->set(text);
        if (!text.empty()) {
            actions.console_data(sid, text);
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
        actions.console_data(sid, grey_note(note));
    } else if (type == hostproto::msg::undelivered) {
        auto why = str_field(msg, "why", "the terminal host did not say why");
        auto now = std::chrono::steady_clock::now();
        auto gap = actions.undelivered_note_gap();
        bool print = undelivered_note_times().with([&](auto& times) {
            auto it = times.find(sid);
            if (it != times.end() && now >= it->second && now - it->second < gap)
                return false;
            if (it != times.end() && it->second > now)
                return false;
            // Notes older than the gap hold nothing back any more: the table keeps only the
            // sessions noted within it, however many sessions the launcher sees.
            std::erase_if(times, [&](const auto& e) { return e.second <= now && now - e.second >= gap; });
            times[sid] = now;
            return true;
        });
        if (print)
            actions.console_data(
                sid, "\r\n\x1b[33m— what you typed did not reach this session: " + why + ". —\x1b[0m\r\n");
    } else if (type == hostproto::msg::start_failed) {
        auto message = str_field(msg, "message", "the session could not be started");
        local.sessions.with([&](auto& s) { s.erase(sid); });
        actions.console_data(sid, "\r\n\x1b[31mCould not start a session here: " + message + "\x1b[0m\r\n");
        actions.console_closed(sid, message);
        actions.session_closed(sid, message);
    }
}

void handle_host_line(LocalState& local, HostMessageActions& actions, std::string_view line)
{
    DataLine data;
    if (read_data_line(line, data)) {
        handle_host_output(local, actions, data.sid, data.data);
        return;
    }
    auto msg = parse_json_lenient(line);
    if (!msg || !msg->is_object() || !msg->contains("type") || !(*msg)["type"].is_string())
        return;
    handle_host_message(local, actions, *msg);
}

void handle_host_read(LocalState& local, HostMessageActions& actions, const LineReader::Message& message)
{
    if (message.frame)
        handle_host_output(local, actions, message.sid, message.data);
    else
        handle_host_line(local, actions, message.line);
}

} // namespace qv::local
