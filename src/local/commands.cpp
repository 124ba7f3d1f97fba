#include "local/ops.hpp"
#include "local/readiness.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

namespace qv {

void register_local_commands(CommandRegistry& r)
{
    r.add<"local_info">([](Call& c) -> CommandResult {
        auto& app = c.app();
        auto [ready, detail] = local::agent_readiness(app.local, app.timings.get<local::DiscoveryTiming>());
        auto client_id = local::local_client_id(app.local);
        return Json { { "clientId", client_id }, { "defaultCwd", local::default_cwd() }, { "detail", detail },
            { "project", "@" + client_id }, { "ready", ready } };
    });
    r.add<"local_close">([](Call& c, std::string client_id, std::string sid) -> CommandResult {
        auto& app = c.app();
        if (client_id == local::local_client_id(app.local))
            local::stop_local_session(app, sid);
        TRY(api_post_json("/api/velu/local/close", Json { { "clientId", client_id }, { "sid", sid } }));
        return Json(nullptr);
    });
}

} // namespace qv
