// The header of an ISO base media file (MP4, MOV, M4V): the movie's duration and time scale
// and each track's picture size. Only box headers and the few small boxes needed are read, so
// the media data is never touched.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <vector>

namespace qv::files {

struct Mp4Track {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Mp4Header {
    std::uint64_t duration = 0;
    std::uint32_t time_scale = 0;
    std::vector<Mp4Track> tracks;
};

// Reads from an open file of the given length; fails when there is no movie header.
Result<Mp4Header> read_mp4_header(int fd, std::uint64_t length);

// "{m}:{ss}  ·  {w}x{h}", or "{m}:{ss}" without a track size; empty when the time scale is 0.
std::string video_caption(const Mp4Header& h);

} // namespace qv::files
