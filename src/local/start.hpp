// Starts the local agent sessions' background work once the application has started.
#pragma once

namespace qv {
struct App;
}

namespace qv::local {

void local_setup(App& app);

} // namespace qv::local
