// Application start-up: runs once on the main thread when the event loop is ready and the
// configured windows exist, before the feature modules start their own work.
#pragma once

#include "core/fs.hpp"

#include <string>
#include <string_view>

namespace qv {

struct App;

void app_setup(App& app);

// Pieces of the hook, exposed for tests.
// "<stem>.old" or "<stem>.old-<digits>", case-sensitive.
bool is_update_leftover(std::string_view name, std::string_view stem);
void remove_update_leftovers(const fs::path& executable);
void migrate_config();
// Removes the temporary files that atomic writes of processes killed mid-write left in the
// data folder (see remove_atomic_leftovers); run at start.
void remove_data_leftovers();
// The stored id (trimmed, at least 8 bytes) or a new "c-" + 24 hex one, written to "client-id".
std::string read_or_create_client_id();

} // namespace qv
