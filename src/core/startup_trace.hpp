// Marks on the way to the window's first frame, for the start-up benchmark: when the environment
// variable QUORVANE_STARTUP_TRACE names a file, each mark appends a line "<name> <wall-clock
// milliseconds since the epoch>[ <detail>]" to it. Without the variable a mark does nothing.
#pragma once

#include <string_view>

namespace qv {

void startup_mark(std::string_view name, std::string_view detail = {});

} // namespace qv
