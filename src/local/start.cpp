#include "local/start.hpp"

#include "core/fs.hpp"
#include "hostproto/protocol.hpp"
#include "local/heartbeat.hpp"
#include "local/host_client.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

namespace qv::local {

void local_setup(App& app)
{
    if (auto dir = data_dir()) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        auto path = *dir / hostproto::kDiscoveryFileName;
        app.tasks.spawn([&app, path](const StopSignal& stop) { host_client_loop(app, path, stop); });
    }
    start_local_main_task(app);
}

} // namespace qv::local
