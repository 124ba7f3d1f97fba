// Shared libraries that travel inside the executable as bytes, so that one installed file holds
// the whole program while each piece is only loaded by the mode, or on the first use, that needs
// it (and its own dependencies with it).
#pragma once

#include "core/result.hpp"

namespace qv {

// Copies the bytes [start, end) to an anonymous in-memory file and loads that as a shared
// library (local symbols, lazy binding); returns its handle. The executable's pages that held
// the copy are let go, and the file stays open for the life of the process.
Result<void*> load_carried_library(const char* name, const char* start, const char* end);

} // namespace qv
