// The application handle: managed states, events, the window layer and the command table's
// bodies. One per window application (tests build their own).
#pragma once

#include "core/tasks.hpp"
#include "core/version.hpp"
#include "os/programs.hpp"
#include "shell/console_output.hpp"
#include "shell/desktop_services.hpp"
#include "shell/events.hpp"
#include "shell/registry.hpp"
#include "shell/states.hpp"
#include "shell/timings.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace qv {

inline constexpr const char* kAppIdentifier = "com.quorvane.launcher";

struct App {
    LauncherState launcher;
    LocalState local;
    KlymeState klyme;
    PanoramaState panorama;
    FloatState floats;

    EventHub events;
    std::shared_ptr<DesktopServices> desktop;
    // Outside programs started for the person (terminal, eject); a recorder in tests and in
    // the headless mode.
    std::shared_ptr<os::ProgramRunner> programs = os::system_program_runner();
    CommandRegistry commands;
    // Steps feature modules add for the exit; on_exit runs them in order after the goodbye.
    Locked<std::vector<std::function<void(App&)>>> exit_steps;
    // Every module's time limits (timings.get<ModuleTiming>()); tests shorten them here.
    Timings timings;

    // Console output waiting for its next tick; emitted by a task of the group below.
    std::shared_ptr<conout::OutputQueue> console_output = conout::new_output_queue();

    // Every background loop of the application (terminal-host client and its writer, heartbeat
    // and the requests it starts, reports, console tasks and output, watchers): stopped and
    // joined when the window application's run ends. Declared last, so its threads are joined
    // before anything they use is destroyed.
    TaskGroup tasks;

    void emit(std::string_view event, const OrderedJson& payload) { events.emit(event, payload); }
};

} // namespace qv
