// Development status per project and the person's development sessions, in normalised form.
#include "platform/platform_commands.hpp"
#include "platform/records.hpp"
#include "platform/request.hpp"

namespace qv::platform {
namespace {

    Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

    Result<HttpResponse> get_ok(const std::string& path)
    {
        HttpResponse resp = TRY(send_platform("GET", path));
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        if (resp.body_error)
            return fail(kBodyErrorText);
        return resp;
    }

    Result<Json> dev_status()
    {
        HttpResponse resp = TRY(get_ok("/api/dev-status"));
        auto read = read_dev_status_resp(resp.body);
        if (!read)
            return fail(kDecodeErrorText);
        Json out = Json::object();
        for (auto& [slug, s] : read->statuses)
            out[slug] = Json { { "state", std::move(s.state) }, { "detail", text_or_null(s.detail) },
                { "updatedAt", text_or_null(s.updatedAt) }, { "building", s.building } };
        return out;
    }

    Result<Json> dev_sessions()
    {
        HttpResponse resp = TRY(get_ok("/api/dev-sessions"));
        auto read = read_dev_sessions_resp(resp.body);
        if (!read)
            return fail(kDecodeErrorText);
        Json out = Json::array();
        for (auto& s : read->sessions)
            out.push_back(Json {
                { "project", std::move(s.project) },
                { "sid", std::move(s.sid) },
                { "startedAt", std::move(s.startedAt) },
                { "attached", s.attached },
                { "lastActivityAt", text_or_null(s.lastActivityAt) },
                { "state", std::move(s.state) },
                { "detail", text_or_null(s.detail) },
                { "building", s.building },
                { "stateUpdatedAt", text_or_null(s.stateUpdatedAt) },
                { "name", text_or_null(s.name) },
            });
        return out;
    }

} // namespace

void register_session_commands(CommandRegistry& r)
{
    r.add<"dev_status">([](Call&) -> CommandResult { return dev_status(); });
    r.add<"dev_sessions">([](Call&) -> CommandResult { return dev_sessions(); });
}

} // namespace qv::platform
