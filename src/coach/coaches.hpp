// Coach processes: what the shell needs at exit.
#pragma once

namespace qv {
struct KlymeState;
}

namespace qv::klyme {

// Takes every coach session out of the state and ends its process.
void shutdown_coaches(KlymeState& state);

} // namespace qv::klyme
