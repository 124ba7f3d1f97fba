// CRC-32 (IEEE 802.3, the ZIP checksum).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::files {

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t len);
inline std::uint32_t crc32(const unsigned char* data, std::size_t len) { return crc32_update(0, data, len); }

} // namespace qv::files
