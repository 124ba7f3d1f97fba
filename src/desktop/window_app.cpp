#include "desktop/window_app.hpp"

#include <cstdio>

namespace qv::desktop {

int run_window_app(int, char**)
{
    std::fprintf(stderr, "the window application is not built yet\n");
    return 101;
}

} // namespace qv::desktop
