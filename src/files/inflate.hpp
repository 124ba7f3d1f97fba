// Our own DEFLATE decoder (RFC 1951, raw streams without a zlib or gzip wrapper).
#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qv::files {

// Decompresses one raw DEFLATE stream. Output beyond max_out fails with "inflated data
// exceed the stored size" (a guard against archives that inflate without bound);
// size_hint is the expected output size, used to size the buffer once.
Result<std::string> inflate(
    const unsigned char* data, std::size_t size, std::size_t max_out, std::size_t size_hint = 0);

// Hands decompressed data to a sink in pieces; an error from the sink ends the inflation.
using InflateSink = std::function<Result<void>(std::string_view)>;

// Decompresses one raw DEFLATE stream into the sink, holding only about a quarter megabyte of
// output in memory at any time. Output beyond max_out fails as inflate does. Answers the total size.
Result<std::size_t> inflate_to(
    const unsigned char* data, std::size_t size, std::size_t max_out, const InflateSink& sink);

// Supplies the compressed stream a piece at a time: copies up to `room` bytes to `to` and
// answers how many, 0 once the stream has ended.
using InflateSource = std::function<Result<std::size_t>(char* to, std::size_t room)>;

// As above, the stream read from a source into a buffer of buffer_size bytes (at least 64): the
// input held at once is that, however long the stream. A failure of the source ends the
// inflation with its message.
Result<std::size_t> inflate_to(const InflateSource& source, std::size_t max_out, const InflateSink& sink,
    std::size_t buffer_size = std::size_t(1) << 18);

} // namespace qv::files
