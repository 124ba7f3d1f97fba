// Small documents relayed whole between the pages and the platform: provider credits, the
// platform host's statistics and the account's system state (the daily checklist).
#include "platform/platform_commands.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::platform {
namespace {

    Result<OrderedJson> read_document(
        const PlatformClient& client, const std::string& path, std::chrono::milliseconds timeout)
    {
        HttpResponse resp = TRY(client.send("GET", path, std::nullopt, timeout));
        if (!resp.ok())
            return fail(api_error_text(resp));
        return answer_json(resp);
    }

} // namespace

void register_document_commands(CommandRegistry& r)
{
    r.add<"credits_status">([](Call& c, bool fresh) -> CommandResult {
        const auto& client = c.app().platform;
        return read_document(client, fresh ? "/api/credits?fresh=1" : "/api/credits", client.timing().credits);
    });
    r.add<"host_stats">([](Call& c) -> CommandResult {
        const auto& client = c.app().platform;
        return read_document(client, "/api/host/stats", client.timing().host_stats);
    });
    r.add<"system_get">([](Call& c) -> CommandResult {
        const auto& client = c.app().platform;
        return read_document(client, "/api/system", client.timing().system);
    });
    r.add<"system_put">([](Call& c, OrderedJson state) -> CommandResult {
        const auto& client = c.app().platform;
        HttpResponse resp = TRY(client.send("PUT", "/api/system", state, client.timing().system));
        if (!resp.ok())
            return fail(api_error_text(resp));
        return nullptr;
    });
}

} // namespace qv::platform
