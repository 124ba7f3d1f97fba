// Development status per project and the person's development sessions, in normalised form.
#include "platform/platform_commands.hpp"
#include "platform/records.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::platform {
namespace {

    Result<HttpResponse> get_ok(const PlatformClient& client, const std::string& path)
    {
        HttpResponse resp = TRY(client.send("GET", path));
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        if (resp.body_error)
            return tl::unexpected(body_failure(resp));
        return resp;
    }

    Result<OrderedJson> dev_status(const PlatformClient& client)
    {
        HttpResponse resp = TRY(get_ok(client, "/api/dev-status"));
        auto read = read_dev_status_resp(resp.body);
        if (!read)
            return fail(kDecodeErrorText);
        OrderedJson out = OrderedJson::object();
        for (auto& [slug, s] : read->statuses)
            out[slug] = OrderedJson { { "state", std::move(s.state) }, { "detail", text_or_null(s.detail) },
                { "updatedAt", text_or_null(s.updatedAt) }, { "building", s.building } };
        return out;
    }

    Result<OrderedJson> dev_sessions(const PlatformClient& client)
    {
        HttpResponse resp = TRY(get_ok(client, "/api/dev-sessions"));
        auto read = read_dev_sessions_resp(resp.body);
        if (!read)
            return fail(kDecodeErrorText);
        OrderedJson out = OrderedJson::array();
        for (auto& s : read->sessions)
            out.push_back(OrderedJson {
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
    r.add<"dev_status">([](Call& c) -> CommandResult { return dev_status(c.app().platform); });
    r.add<"dev_sessions">([](Call& c) -> CommandResult { return dev_sessions(c.app().platform); });
}

} // namespace qv::platform
