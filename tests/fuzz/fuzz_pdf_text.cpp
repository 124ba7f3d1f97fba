// The PDF text reader over a file of any content: never a crash, whatever the document holds.
#include "files/doc_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The reader takes a path: the input goes to a file in memory, named through /proc.
    static const int fd = [] {
        int f = ::memfd_create("pdf", MFD_CLOEXEC);
        if (f < 0)
            std::abort();
        return f;
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    (void)qv::files::pdf_text(path);
    return 0;
}
