// The mountinfo reader: never a crash on any text the kernel (or anyone faking it) could give.
#include "files/mounts.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto mounts = qv::files::parse_mountinfo(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& m : mounts)
        (void)qv::files::is_system_mount(m);
    (void)qv::files::mount_point_of(mounts, "/home/someone/file");
    return 0;
}
