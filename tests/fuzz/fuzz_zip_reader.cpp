// The ZIP reader over an archive held in memory: never a crash, a member's stored bytes lie
// inside the archive, a member read never exceeds the size asked for, and the path a member may
// be written to can never leave its folder.
#include "files/zip_reader.hpp"

#include <cstdint>
#include <cstdlib>

namespace {
bool plain_relative(const std::string& path)
{
    if (path.empty())
        return true; // nothing left to write
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string_view c(path.data() + i, j - i);
        if (c.empty() || c == "." || c == ".."
            || c.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
            return false;
        i = j + 1;
    }
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view image(reinterpret_cast<const char*>(data), size);
    auto members = qv::files::read_central_directory(image);
    if (!members)
        return 0;
    constexpr std::size_t kMaxRead = 1u << 20;
    std::size_t tried = 0;
    for (const auto& m : *members) {
        if (!plain_relative(qv::files::safe_zip_path(m.raw_name)))
            std::abort(); // a member could be written outside the folder
        // Every member is looked at; only the first few are inflated, to keep each run short.
        if (++tried > 64)
            continue;
        auto stored = qv::files::member_data(image, m);
        if (stored && (stored->data() < image.data() || stored->data() + stored->size() > image.data() + image.size()))
            std::abort(); // the stored bytes lie outside the archive
        auto read = qv::files::read_member(image, m, kMaxRead);
        if (read && (read->size() > kMaxRead || (m.method == 0 && (!stored || *read != *stored))))
            std::abort();
    }
    return 0;
}
