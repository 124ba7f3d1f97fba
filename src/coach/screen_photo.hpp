// The coach's screen photo: the primary monitor's capture, scaled to at most 1280 pixels of
// width and compressed as JPEG, small enough to travel inside one line of the coach's input.
#pragma once

#include "core/result.hpp"
#include "os/screen_capture.hpp"

#include <cstdint>
#include <utility>

namespace qv::klyme {

inline constexpr std::uint32_t kPhotoMaxWidth = 1280;
inline constexpr int kPhotoQuality = 78;

// The size a capture is scaled to.
std::pair<std::uint32_t, std::uint32_t> photo_size(std::uint32_t width, std::uint32_t height);

// Re-encodes a PNG capture as JPEG (scaled when wider than 1280 pixels); monitor and monitors
// are kept.
Result<os::Screenshot> photo_from_capture(const os::Screenshot& capture);

// Captures the primary monitor and re-encodes it. Blocking.
Result<os::Screenshot> capture_screen_jpeg();

} // namespace qv::klyme
