// A GInputStream over a byte range of an open file, read with pread: WebKit reads a scheme
// response's stream to its end, so a range answer needs a stream that ends with the range, and a
// large file is read piece by piece as the page consumes it, never whole into memory.
#pragma once

#include "core/unique_fd.hpp"

#include <cstdint>
#include <gio/gio.h>

namespace qv::desktop {

// Takes the descriptor; the stream closes it when closed or finalised. The caller owns the
// returned reference.
GInputStream* file_range_stream_new(UniqueFd fd, std::uint64_t offset, std::uint64_t length);

} // namespace qv::desktop
