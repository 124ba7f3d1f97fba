// Remembered size, position and maximized state of each window, kept in
// ".window-state.json" in the data folder: read at start-up and applied when a window is
// created, written at exit (and when a self-update saves it before restarting).
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <map>
#include <optional>
#include <string>

namespace qv::desktop {

inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
    bool maximized = false;
    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>; // by window label

// {"main":{"width":1040,"height":720,"x":10,"y":20,"maximized":false},...}; entries that are
// not objects with whole-number fields and a positive size are skipped.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

// The file in the data folder; nullopt when the data folder is unknown.
std::optional<fs::path> window_state_path();
WindowStates load_window_states();
Result<void> save_window_states(const WindowStates& states);

} // namespace qv::desktop
