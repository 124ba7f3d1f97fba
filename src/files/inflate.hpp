// Our own DEFLATE decoder (RFC 1951, raw streams without a zlib or gzip wrapper).
#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <string>

namespace qv::files {

// Decompresses one raw DEFLATE stream. Output beyond max_out fails with "inflated data
// exceed the stored size" (a guard against archives that inflate without bound);
// size_hint is the expected output size, used to size the buffer once.
Result<std::string> inflate(
    const unsigned char* data, std::size_t size, std::size_t max_out, std::size_t size_hint = 0);

} // namespace qv::files
