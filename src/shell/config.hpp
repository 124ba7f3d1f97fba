// config.json, the data folder and the installs folder.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <string>

namespace qv {

struct Config {
    std::string base_url;
    bool auto_update = true;
    bool update_policy_v2 = true;
};

// The built-in default (the maker's platform address, both flags on).
Config default_config();

// $XDG_DATA_HOME (default ~/.local/share) joined with the application identifier, created
// with its parents. Fails with "unknown path" when no home is known.
Result<fs::path> data_dir();
Result<fs::path> config_path();
Result<fs::path> installs_dir();

// Never fails: a missing or invalid file gives the default.
Config load_config();
Result<void> save_config(const Config& config);

// The exact bytes save_config writes.
std::string serialize_config(const Config& config);
// nullopt when the text is not a valid config file.
std::optional<Config> parse_config(std::string_view text);

} // namespace qv
