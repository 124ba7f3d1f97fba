// The video header reader over a file of any content: never a crash, nothing read past the
// length it is given (a header read from the first half of the bytes is the same whether the
// rest is there or not), and no more tracks than the file has room for.
#include "files/mp4_header.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {
int memory_file(const char* name)
{
    int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

void fill(int fd, const std::uint8_t* data, std::size_t size)
{
    if (::ftruncate(fd, 0) != 0 || (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
}

bool same(const qv::Result<qv::files::Mp4Header>& a, const qv::Result<qv::files::Mp4Header>& b)
{
    if (!a || !b)
        return !a && !b && a.error().message == b.error().message;
    if (a->duration != b->duration || a->time_scale != b->time_scale || a->tracks.size() != b->tracks.size())
        return false;
    for (std::size_t i = 0; i < a->tracks.size(); ++i)
        if (a->tracks[i].width != b->tracks[i].width || a->tracks[i].height != b->tracks[i].height)
            return false;
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int whole = memory_file("mp4-whole");
    static const int half = memory_file("mp4-half");
    fill(whole, data, size);
    fill(half, data, size / 2);
    auto h = qv::files::read_mp4_header(whole, size);
    if (h) {
        if (h->tracks.size() > size / 8)
            std::abort(); // a track box takes 8 bytes at least
        if (qv::files::video_caption(*h).empty() != (h->time_scale == 0))
            std::abort();
    }
    if (!same(qv::files::read_mp4_header(whole, size / 2), qv::files::read_mp4_header(half, size / 2)))
        std::abort(); // the reader looked past the length it was given
    return 0;
}
