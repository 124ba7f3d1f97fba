#include "installs/launch.hpp"

#include "installs/records.hpp"
#include "os/app_process.hpp"
#include "shell/app.hpp"

#include <algorithm>

namespace qv {

namespace {

    // Called by the process's watcher once it has ended. The project stays running (and pids
    // names its newest live instance) while another instance launched beside it still runs.
    void forget_instance(App& app, const std::string& project, std::uint32_t pid)
    {
        bool last = false;
        {
            auto instances = app.launcher.instances.lock();
            auto it = instances->find(project);
            if (it != instances->end()) {
                std::erase(it->second, pid);
                if (it->second.empty())
                    instances->erase(it);
            }
            it = instances->find(project);
            last = it == instances->end();
            if (last) {
                app.launcher.running.with([&](auto& running) { running.erase(project); });
                app.launcher.pids.with([&](auto& pids) { pids.erase(project); });
            } else {
                const std::uint32_t newest = it->second.back();
                app.launcher.pids.with([&](auto& pids) { pids[project] = newest; });
            }
        }
        if (last)
            app.emit("app-exited", Json(project));
    }

} // namespace

Result<void> launch_app(App& app, const std::string& project)
{
    InstallTable table = load_installed();
    auto it = table.find(project);
    if (it == table.end())
        return fail(project + " is not installed");
    if (!it->second.primary_exe)
        return fail("no runnable .exe in this release");
    fs::path program = *it->second.primary_exe;
    std::error_code ec;
    if (!fs::exists(program, ec) || ec)
        return fail("executable file is missing on disk");

    std::uint32_t pid = 0;
    {
        // Held across the start, so a watcher that sees the process end at once cannot run
        // before the process is recorded.
        auto instances = app.launcher.instances.lock();
        pid = TRY(os::spawn_app(program));
        (*instances)[project].push_back(pid);
        app.launcher.running.with([&](auto& running) { running.insert(project); });
        app.launcher.pids.with([&](auto& pids) { pids[project] = pid; });
    }
    app.emit("app-launched", Json(project));
    // The watcher is a task of the application: its exit ends the watch and leaves the app running.
    app.tasks.spawn([&app, project, pid](const StopSignal& stop) {
        if (os::wait_for_exit(pid, stop))
            forget_instance(app, project, pid);
    });
    return {};
}

Result<void> launch(App& app, const std::string& project)
{
    auto pid = app.launcher.pids.with([&](auto& pids) -> std::optional<std::uint32_t> {
        auto it = pids.find(project);
        return it == pids.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    });
    if (pid) {
        os::raise_process_window(*pid);
        return {};
    }
    return launch_app(app, project);
}

std::vector<std::string> running_apps(App& app)
{
    auto copy = app.launcher.running.get();
    return std::vector<std::string>(copy.begin(), copy.end());
}

std::vector<std::uint32_t> app_instances(App& app, const std::string& project)
{
    return app.launcher.instances.with([&](auto& instances) {
        auto it = instances.find(project);
        return it == instances.end() ? std::vector<std::uint32_t> {} : it->second;
    });
}

} // namespace qv
