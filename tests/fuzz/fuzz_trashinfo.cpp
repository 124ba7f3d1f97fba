// The .trashinfo reader and the trash's path decoding: anything a program may leave in a trash
// folder. Never a crash; a path that is read back is absolute and round-trips through the
// encoder.
#include "files/trash.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view topdir : { std::string_view("/media/usb"), std::string_view("/") }) {
        auto info = qv::files::parse_trashinfo(text, topdir);
        if (info && (info->path.empty() || info->path[0] != '/'))
            std::abort();
    }
    if (auto decoded = qv::files::trash_path_decode(text)) {
        auto again = qv::files::trash_path_decode(qv::files::trash_path_encode(*decoded));
        if (!again || *again != *decoded)
            std::abort();
    }
    return 0;
}
