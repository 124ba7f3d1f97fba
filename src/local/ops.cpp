#include "local/ops.hpp"

#include "hostproto/protocol.hpp"
#include "local/timing.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/console_output.hpp"
#include "shell/http.hpp"

namespace qv::local {

std::string& host_executable_override()
{
    static std::string path;
    return path;
}

std::string local_client_id(LocalState& state) { return state.client_id.get(); }

std::string local_project(LocalState& state) { return "@" + local_client_id(state); }

std::vector<std::shared_ptr<LocalSession>> local_session_handles(LocalState& state)
{
    std::vector<std::shared_ptr<LocalSession>> out;
    auto sessions = state.sessions.lock();
    for (auto& [sid, s] : *sessions)
        out.push_back(s);
    return out;
}

Result<void> send_to_host(HostLink& link, const Json& request)
{
    auto stream = link.stream.lock();
    if (!*stream)
        return fail(kHostNotConnected);
    // Only queued here: the connection's writer writes it, in order with every other request.
    // A failed write has already shut the socket down, so the reading side reconnects.
    if (!(*stream)->send(request)) {
        stream->reset();
        return fail(kHostLost);
    }
    return {};
}

void stop_local_session(App& app, const std::string& sid)
{
    bool removed = app.local.sessions.with([&](auto& sessions) { return sessions.erase(sid) > 0; });
    (void)send_to_host(*app.local.host, hostproto::kill_request(sid));
    if (removed)
        conout::emit_local_console_closed(app, local_client_id(app.local), sid, "stopped");
}

void emit_local_console_data(App& app, const std::string& client_id, const std::string& session, std::string_view text)
{
    conout::conout_push(app, conout::kConsoleData, "@" + client_id, session, text);
}

void post_client_bye(
    const std::string& base_url, const std::string& token, const std::string& client_id, const LocalTiming& timing)
{
    HttpRequest req = platform_request(SignedIn { base_url, token }, "POST", "/api/clients/bye");
    req.timeout = timing.bye_timeout;
    req.set_json(Json { { "clientId", client_id } });
    (void)http_send(req);
}

} // namespace qv::local
