#include "window_loader.hpp"

#include "core/startup_trace.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" const char qv_window_library_start[];
extern "C" const char qv_window_library_end[];

namespace qv {
namespace {

    int fail(const std::string& what)
    {
        std::fprintf(stderr, "cannot load the window layer: %s\n", what.c_str());
        return 101;
    }

} // namespace

int run_embedded_window_layer(int argc, char** argv)
{
    // The library travels inside the executable, so a self-update that replaces the one file
    // can never pair a new executable with an old window layer. It is handed to the loader
    // through an anonymous in-memory file that disappears with the process.
    startup_mark("start");
    int fd = ::memfd_create("quorvane-window", MFD_CLOEXEC);
    if (fd < 0)
        return fail(std::string("memfd_create: ") + std::strerror(errno));
    const char* p = qv_window_library_start;
    while (p < qv_window_library_end) {
        ssize_t n = ::write(fd, p, static_cast<std::size_t>(qv_window_library_end - p));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            return fail(std::string("write: ") + std::strerror(e));
        }
        p += n;
    }
    // The copy lives in the in-memory file now: the executable's pages that held it were read in
    // by the copy and would otherwise stay resident for the life of the window, twice over.
    // They are clean file pages, read again from the executable should anything touch them.
    {
        auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        auto lo = (reinterpret_cast<std::uintptr_t>(qv_window_library_start) + page - 1) & ~(page - 1);
        auto hi = reinterpret_cast<std::uintptr_t>(qv_window_library_end) & ~(page - 1);
        if (hi > lo)
            ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
    }
    // The descriptor stays open for the life of the process and the library is named through
    // this process's own id, so outside readers of the module list (a sanitizer's symbolizer,
    // a debugger, a profiler) can open it; "/proc/self" would name their own process instead.
    std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        ::close(fd);
        const char* why = ::dlerror();
        return fail(why ? why : "dlopen failed");
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "qv_window_main"));
    if (!entry)
        return fail("qv_window_main not found");
    startup_mark("window-layer");
    return entry(argc, argv);
}

} // namespace qv
