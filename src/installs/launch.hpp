// Starting installed project apps, watching them until they end, and raising a running app
// instead of starting it twice.
#pragma once

#include "core/result.hpp"

#include <string>
#include <vector>

namespace qv {

struct App;

// Starts the recorded program of the project in its own folder and process group, records it
// as running and emits app-launched; a thread per process emits app-exited when the project's
// last running instance has ended.
Result<void> launch_app(App& app, const std::string& project);

// Raises the newest instance's window when one is recorded, else launch_app.
Result<void> launch(App& app, const std::string& project);

std::vector<std::string> running_apps(App& app);

// Every live instance's process id (oldest first).
std::vector<std::uint32_t> app_instances(App& app, const std::string& project);

} // namespace qv
