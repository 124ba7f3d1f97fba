// The Office document text reader over a file of any content, and the part scanner over any
// text: never a crash, and the words they give are valid UTF-8 whenever the parts were.
#include "core/utf8.hpp"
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
        int f = ::memfd_create("office", MFD_CLOEXEC);
        if (f < 0)
            std::abort();
        return f;
    }();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    if (auto text = qv::files::office_text(path); text && !qv::is_valid_utf8(*text))
        std::abort(); // only valid parts are read
    std::string xml(reinterpret_cast<const char*>(data), size);
    if (qv::is_valid_utf8(xml) && !qv::is_valid_utf8(qv::files::office_part_text(xml)))
        std::abort();
    return 0;
}
