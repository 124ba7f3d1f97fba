// Loads the window layer embedded in the executable and runs it.
#pragma once

namespace qv {

// Answers the window application's exit code, or 101 with a message on standard error when the
// window layer cannot be loaded.
int run_embedded_window_layer(int argc, char** argv);

} // namespace qv
