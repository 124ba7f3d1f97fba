#include "consoles/platform_console.hpp"

#include "consoles/console_commands.hpp"
#include "local/ops.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/http.hpp"

namespace qv::conout {

namespace {

    // The status decides; a body that broke off after it only matters where it is read.
    Result<HttpResponse> send(
        const PlatformClient& client, const SignedIn& who, const std::string& method, const std::string& path)
    {
        HttpRequest req = client.record_request(who, method, path);
        req.accept_body_error = true;
        return http_send(req);
    }

    std::string session_path(const std::string& project, const std::string& sid)
    {
        return "/api/projects/" + url_encode(project) + "/console/" + url_encode(sid);
    }

    // The account's dev sessions as (project, sid) pairs.
    Result<std::vector<std::pair<std::string, std::string>>> list_sessions(
        const PlatformClient& client, const SignedIn& p)
    {
        auto res = TRY(send(client, p, "GET", "/api/dev-sessions"));
        if (!res.ok())
            return fail(http_status_text(res.status));
        OrderedJson body = TRY(answer_json(res));
        if (!body.is_object() || !body.contains("sessions") || !body["sessions"].is_array())
            return fail(kDecodeErrorText);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& s : body["sessions"]) {
            if (!s.is_object() || !s.contains("project") || !s["project"].is_string())
                return fail(kDecodeErrorText);
            std::string sid;
            if (s.contains("sid") && !s["sid"].is_null()) {
                if (!s["sid"].is_string())
                    return fail(kDecodeErrorText);
                sid = s["sid"].get<std::string>();
            }
            out.emplace_back(s["project"].get<std::string>(), sid);
        }
        return out;
    }

    Result<std::uint32_t> kill_listed(const PlatformClient& client, const std::optional<std::string>& only_project)
    {
        auto p = TRY(client.signed_in());
        auto sessions = TRY(list_sessions(client, p));
        std::uint32_t count = 0;
        for (const auto& [project, sid] : sessions) {
            if (only_project && project != *only_project)
                continue;
            auto res = send(client, p, "DELETE", session_path(project, sid));
            if (res && res->ok())
                ++count;
        }
        return count;
    }

} // namespace

Result<void> console_kill_session(App& app, const std::string& project, const std::string& session)
{
    if (is_local_project(project)) {
        local::stop_local_session(app, session);
        return {};
    }
    auto p = TRY(app.platform.signed_in());
    auto res = TRY(send(app.platform, p, "DELETE", session_path(project, session)));
    if (!res.ok())
        return fail(http_status_text(res.status));
    return {};
}

Result<std::uint32_t> console_kill_all(const PlatformClient& client) { return kill_listed(client, std::nullopt); }

Result<std::uint32_t> console_kill_project(const PlatformClient& client, const std::string& project)
{
    return kill_listed(client, project);
}

Result<OrderedJson> console_state(const PlatformClient& client, const std::string& project)
{
    auto p = TRY(client.signed_in());
    auto res = TRY(send(client, p, "GET", "/api/projects/" + url_encode(project) + "/console/state"));
    if (!res.ok())
        return fail(http_status_text(res.status));
    return answer_json(res);
}

Result<OrderedJson> console_snapshot(const PlatformClient& client, const std::string& project, const std::string& sid)
{
    return client.fetch_json("GET", session_path(project, sid) + "/snapshot", std::nullopt);
}

} // namespace qv::conout
