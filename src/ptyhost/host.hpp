// The terminal host process: listener, discovery file, launcher registry and broadcast, hook
// answers, owner rule, monitor and retirement.
#pragma once

#include "ptyhost/host_state.hpp"

#include <functional>
#include <thread>

namespace qv::ptyhost {

// Runs the host with the given timing; never returns (exit 0 on retirement, 1 when it cannot
// listen). ptyhost_main runs it with the default timing.
[[noreturn]] void ptyhost_run(const std::string& discovery_path, const HostTiming& timing);

void ptyhost_touch(PtyHostState& state);

// Registers a launcher connection and starts its writer thread on its own duplicate of `socket`;
// the first line it writes is the hello answer `hello` makes. `hello` runs while no message can
// go out to launchers, so whatever is sent after its snapshot reaches this launcher too.
// `frames`: the launcher reads output frames. Returns the connection id.
std::uint64_t ptyhost_add_launcher(PtyHostState& state, int socket, bool frames, const std::function<Json()>& hello);
void ptyhost_remove_launcher(PtyHostState& state, std::uint64_t id);

// Broadcasts one message to every launcher; returns how many accepted the line.
std::size_t ptyhost_send_to_launcher(PtyHostState& state, const Json& message);
// The same for a line already serialised (compact JSON and "\n").
std::size_t ptyhost_send_line(PtyHostState& state, LineChannel::Line line);
// Broadcasts session output given as one or more output frames: a launcher that reads frames
// gets them as they are, any other the same messages as "data" lines (made once).
std::size_t ptyhost_send_output(PtyHostState& state, LineChannel::Line frames);

void ptyhost_register_pending_hook(PtyHostState& state, std::uint64_t id, std::shared_ptr<OneShot> slot);
std::shared_ptr<OneShot> ptyhost_take_pending_hook(PtyHostState& state, std::uint64_t id);

Json ptyhost_sessions_json(PtyHostState& state);
Json ptyhost_reports_json(const std::vector<std::pair<std::string, std::string>>& reports);
Json ptyhost_saved_hooks_json(const std::vector<std::pair<std::string, Json>>& hooks);

void ptyhost_set_owner(PtyHostState& state, const std::string& fp);

// One pass of the monitor: finishes sessions whose shell is gone and applies the idle rule.
void ptyhost_monitor_tick(PtyHostState& state);
[[noreturn]] void ptyhost_monitor(PtyHostState& state);
// Deletes the discovery file when it still names this host (a newer host on the same path
// keeps its file) and ends the process with exit code 0. Hosts write and remove the file only
// while holding the lock beside it, which a retiring host keeps until it has ended, so a newer
// host's file is never removed between the look and the removal.
[[noreturn]] void ptyhost_retire(const PtyHostState& state);

// Starts a detached thread; false when the system refused one.
template <class F> bool spawn_detached(F&& fn)
{
    try {
        std::thread(std::forward<F>(fn)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace qv::ptyhost
