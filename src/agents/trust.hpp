// Marking a folder as trusted in the coding-agent tool's own settings file, so that the tool
// starts there without asking.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <optional>

namespace qv::klyme {

// The coach's working folder: the data folder's base (XDG_DATA_HOME, else ~/.local/share,
// else ".") joined with "klyme-overlay" and "coach". Not created here.
fs::path coach_folder();

// The tool's configuration folder: CLAUDE_CONFIG_DIR (trimmed, when not blank), else HOME,
// else USERPROFILE; none when none is set.
std::optional<fs::path> claude_config_dir();

// Creates `folder` and records in `.claude.json` that it is trusted and that onboarding is
// complete. Every other member of the file is kept, and so are its permissions; the file is
// replaced through `.claude.json.klyme-tmp`. Nothing is written when both marks are there.
Result<void> prepare_claude_config(const fs::path& folder);

} // namespace qv::klyme
