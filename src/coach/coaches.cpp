#include "coach/coaches.hpp"

#include "shell/states.hpp"

namespace qv::klyme {

void shutdown_coaches(KlymeState& state)
{
    state.sessions.with([](auto& sessions) { sessions.clear(); });
}

} // namespace qv::klyme
