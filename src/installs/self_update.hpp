// The launcher's own update: a new executable staged in the data folder's "updates" folder,
// swapped in for the running one (which is parked under an ".old" name beside it), the
// launcher restarted, and the restart told to the new pages once.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {

struct App;

// Names under which the running executable is parked: ".old", then ".old-1" ... ".old-32".
inline constexpr int kAsideNames = 33;
// A restart marker counts when it is at most this many seconds old.
inline constexpr std::uint64_t kMarkerFreshness = 600;

// Downloads the launcher release file into the updates folder (digest required) and answers
// the staged file's path.
Result<std::string> stage_self_update(
    App& app, const std::string& version, const std::string& filename, const std::optional<std::string>& expected_sha);

// What applying an update works on; the command fills it from the running process, tests
// point it at a copy of a small program.
struct SelfUpdatePlan {
    fs::path executable; // the launcher's own program file
    fs::path updates_folder; // a staged update is only ever taken from directly inside it
    // Copies the new program into place; tests make it fail to see the rollback.
    std::function<Result<void>(const fs::path& from, const fs::path& to)> copy;
};

// The aside candidate n (0..32) beside the executable; a leftover there is deleted first, and
// nullopt answers when it still cannot be had.
std::optional<fs::path> aside_path(const fs::path& executable, int n);

// Checks the staged file, parks the executable under the first free aside name, copies the
// staged file in with mode 0755 (moving the executable back when that fails) and deletes the
// staged file. Answers the aside path.
Result<fs::path> swap_in_update(const SelfUpdatePlan& plan, const std::string& staged_path);

// Copies a program file into place with mode 0755, flushed to disk.
Result<void> copy_executable(const fs::path& from, const fs::path& to);

// The whole apply step for the running launcher: swap, marker, window state and desktop saved,
// relaunch, exit.
Result<void> apply_self_update(App& app, const std::string& staged_path);

// Where the program file comes from for apply_self_update (tests point it elsewhere).
std::function<Result<fs::path>()>& self_update_executable();
// Starts the new launcher (tests replace it).
std::function<Result<void>(const fs::path& executable)>& self_update_relaunch();

// "update-restart" in the data folder.
std::optional<fs::path> update_restart_marker_path();
// The marker's content read at `now`: true when it holds a time at most 600 s old (a time in
// the future counts as fresh).
bool marker_is_fresh(std::string_view text, std::uint64_t now);
// Once: true when this start came from an update; the marker is deleted whatever it holds.
bool consume_update_restart();

} // namespace qv
