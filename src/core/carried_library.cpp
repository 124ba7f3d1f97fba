#include "core/carried_library.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace qv {

Result<void*> load_carried_library(const char* name, const char* start, const char* end)
{
    int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return fail(std::string("memfd_create: ") + std::strerror(errno));
    const char* p = start;
    while (p < end) {
        ssize_t n = ::write(fd, p, static_cast<std::size_t>(end - p));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(std::string("write: ") + std::strerror(e));
        }
        p += n;
    }
    // The copy lives in the in-memory file now: the executable's pages that held it were read in
    // by the copy and would otherwise stay resident for the life of the process, twice over.
    // They are clean file pages, read again from the executable should anything touch them.
    auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto lo = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    auto hi = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (hi > lo)
        ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
    // The library is named through this process's own id, so outside readers of the module list
    // (a sanitizer's symbolizer, a debugger, a profiler) can open it; "/proc/self" would name
    // their own process instead.
    std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        ::close(fd);
        const char* why = ::dlerror();
        return fail(why ? why : "dlopen failed");
    }
    return handle;
}

} // namespace qv
