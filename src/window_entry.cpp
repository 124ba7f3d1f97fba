// The window layer's entry point. This file and everything it reaches (GTK, WebKit, the pages,
// every command body) is built as a shared library that the executable carries inside itself and
// loads only in window mode, so the terminal host and the hook client start without them.
#include "desktop/window_app.hpp"

extern "C" __attribute__((visibility("default"))) int qv_window_main(int argc, char** argv)
{
    return qv::desktop::run_window_app(argc, argv);
}
