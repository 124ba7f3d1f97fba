// The window application's setup hook: runs once on the main thread when the event loop is
// ready and the configured windows exist.
#pragma once

namespace qv {
struct App;
}

namespace qv::local {

void local_setup(App& app);

} // namespace qv::local
