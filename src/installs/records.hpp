// The install table: installs.json in the data folder, project name -> Installed.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct Installed {
    std::string version;
    std::vector<std::string> files; // full paths of the files this install placed
    std::optional<std::string> primary_exe; // the program that launching starts
    std::uint64_t installed_at = 0; // Unix seconds
};

using InstallTable = std::map<std::string, Installed>;

// The record with its four members in file order; primary_exe null when absent.
OrderedJson installed_to_json(const Installed& record);
OrderedJson install_table_to_json(const InstallTable& table);

// The data folder joined with installs.json; the data folder's error text otherwise.
Result<fs::path> installs_json_path();
// Never fails: a missing, unreadable or damaged file reads as an empty table.
InstallTable load_installed();
// Writes the whole table, pretty-printed, replacing the file through a temporary file.
Result<void> save_installed(const InstallTable& table);
// Reads the table, lets change() alter it and saves it, all under one process-wide lock, so
// two installs (or an install and an uninstall) finishing together both keep their change.
// A failed save answers its text and leaves the file as it was.
Result<void> update_installed(const std::function<void(InstallTable&)>& change);

// nullopt when the text is not a valid install table.
std::optional<InstallTable> parse_install_table(std::string_view text);
std::string serialize_install_table(const InstallTable& table);

} // namespace qv
