#include "window_loader.hpp"

#include "core/carried_library.hpp"
#include "core/startup_trace.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <string>

extern "C" const char qv_window_library_start[];
extern "C" const char qv_window_library_end[];

namespace qv {
namespace {

    int refuse(const std::string& what)
    {
        std::fprintf(stderr, "cannot load the window layer: %s\n", what.c_str());
        return 101;
    }

} // namespace

int run_embedded_window_layer(int argc, char** argv)
{
    // The library travels inside the executable, so a self-update that replaces the one file
    // can never pair a new executable with an old window layer.
    startup_mark("start");
    auto handle = load_carried_library("quorvane-window", qv_window_library_start, qv_window_library_end);
    if (!handle)
        return refuse(handle.error().message);
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(*handle, "qv_window_main"));
    if (!entry)
        return refuse("qv_window_main not found");
    startup_mark("window-layer");
    return entry(argc, argv);
}

} // namespace qv
