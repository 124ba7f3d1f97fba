// Small documents relayed whole between the pages and the platform: provider credits, the
// platform host's statistics and the account's system state (the daily checklist).
#include "platform/platform_commands.hpp"
#include "platform/request.hpp"
#include "shell/api.hpp"

namespace qv::platform {
namespace {

    Result<Json> read_document(const std::string& path, std::chrono::milliseconds timeout)
    {
        HttpResponse resp = TRY(send_platform("GET", path, std::nullopt, timeout));
        if (!resp.ok())
            return fail(api_error_text(resp));
        return answer_json(resp);
    }

} // namespace

void register_document_commands(CommandRegistry& r)
{
    r.add<"credits_status">([](Call&, bool fresh) -> CommandResult {
        return read_document(fresh ? "/api/credits?fresh=1" : "/api/credits", platform_timing().credits);
    });
    r.add<"host_stats">(
        [](Call&) -> CommandResult { return read_document("/api/host/stats", platform_timing().host_stats); });
    r.add<"system_get">([](Call&) -> CommandResult { return read_document("/api/system", platform_timing().system); });
    r.add<"system_put">([](Call&, Json state) -> CommandResult {
        HttpResponse resp = TRY(send_platform("PUT", "/api/system", state, platform_timing().system));
        if (!resp.ok())
            return fail(api_error_text(resp));
        return nullptr;
    });
}

} // namespace qv::platform
