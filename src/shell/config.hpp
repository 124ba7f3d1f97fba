// config.json, the data folder and the installs folder.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct Config {
    std::string base_url;
    bool auto_update = true;
    bool update_policy_v2 = true;
};

// The maker's platform address used when no readable config.json exists.
inline constexpr const char* kDefaultBaseUrl = "https://platform.quorvane.app";

// The built-in default (the maker's platform address, both flags on).
Config default_config();

// $XDG_DATA_HOME (default ~/.local/share) joined with the application identifier, created
// with its parents. Fails with "unknown path" when neither XDG_DATA_HOME nor HOME is known,
// and with the system's error text when a folder cannot be created.
Result<fs::path> data_dir();
Result<fs::path> config_path();
Result<fs::path> installs_dir();

// Never fails: a missing or invalid file gives the default. Writes nothing.
Config load_config();
// Replaces the whole file (through a temporary file).
Result<void> save_config(const Config& config);

// The exact bytes save_config writes.
std::string serialize_config(const Config& config);
// nullopt when the text is not a valid config file.
std::optional<Config> parse_config(std::string_view text);

// True when some object of the JSON text holds a key twice and refuse(depth, key) says that
// key must be unique at that depth (depth 1 = members of the top-level value). Text that is
// not JSON answers false; the caller's own parse reports that.
bool has_refused_duplicate(
    std::string_view text, const std::function<bool(std::size_t depth, const std::string& key)>& refuse);

} // namespace qv
