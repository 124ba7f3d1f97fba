// The DEFLATE decoder, whole, streamed and read from a source through a small buffer: never a
// crash, the three agree, and the streamed ones never hand over more than their limit.
#include "files/inflate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    // The input's first byte chooses how much the source gives at once.
    const std::size_t piece = size ? 1 + data[0] % 13 : 1;
    std::size_t at = 0;
    std::string sourced;
    auto m = qv::files::inflate_to(
        [&](char* to, std::size_t room) -> qv::Result<std::size_t> {
            std::size_t k = std::min({ room, size - at, piece });
            std::memcpy(to, data + at, k);
            at += k;
            return k;
        },
        kLimit,
        [&](std::string_view p) -> qv::Result<void> {
            sourced += p;
            return {};
        },
        64);
    if (m.has_value() != n.has_value() || (m && sourced != streamed))
        std::abort();
    return 0;
}
