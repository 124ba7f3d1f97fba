// The DEFLATE decoder, whole and streamed: never a crash, the two agree, and the streamed one
// never hands over more than its limit.
#include "files/inflate.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kLimit = 8u << 20;
    auto whole = qv::files::inflate(data, size, kLimit, 0);
    std::string streamed;
    auto n = qv::files::inflate_to(data, size, kLimit, [&](std::string_view piece) -> qv::Result<void> {
        streamed += piece;
        return {};
    });
    if (streamed.size() > kLimit || whole.has_value() != n.has_value())
        std::abort();
    if (whole && (*whole != streamed || *n != streamed.size()))
        std::abort();
    return 0;
}
