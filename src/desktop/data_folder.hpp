// The data folder ($XDG_DATA_HOME, else ~/.local/share, joined with the application
// identifier), created with its parents on every call.
#pragma once

#include <filesystem>
#include <optional>

namespace qv::desktop {

std::optional<std::filesystem::path> app_data_folder();

} // namespace qv::desktop
