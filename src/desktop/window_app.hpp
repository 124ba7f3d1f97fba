// The window application: builds the web-view framework over GTK 3 + WebKitGTK, registers the
// plugins, managed states, setup hook and dispatcher, and runs the event loop.
#pragma once

namespace qv::desktop {

// Runs the window application; answers the process exit code.
int run_window_app(int argc, char** argv);

} // namespace qv::desktop
