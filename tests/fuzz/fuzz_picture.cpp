// The picture decoders, chosen by the leading bytes as thumbnails choose them: never a crash,
// and a decoded picture holds exactly its pixels, no larger than the size the file declares and,
// for a thumbnail, no smaller than the thumbnail made from it.
#include "files/image.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Thumbnails ask for a side between 16 and 512 (a JPEG then decodes scaled down); other
    // callers for the whole picture. The input's length picks one, so each seed tries one.
    static constexpr std::uint32_t kSides[] = { 0, 16, 512 };
    const std::uint32_t side = kSides[size % 3];
    auto decoded = qv::files::decode_image_guess(bytes, side);
    if (!decoded)
        return 0;
    const auto& img = decoded->image;
    if (img.width == 0 || img.height == 0 || img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 3)
        std::abort(); // the pixels do not match the size
    if (img.width > decoded->full_width || img.height > decoded->full_height)
        std::abort(); // larger than the picture the file declares
    if (side != 0) {
        auto [tw, th] = qv::files::fit_within(decoded->full_width, decoded->full_height, side);
        // A picture decoded smaller than it is (a scaled JPEG) is still no smaller than its
        // thumbnail; a small picture is enlarged, not decoded larger.
        if (img.width < std::min(tw, decoded->full_width) || img.height < std::min(th, decoded->full_height))
            std::abort(); // too small for the thumbnail that will be made of it
        auto thumb = qv::files::resize_area(img, tw, th);
        if (thumb.pixels.size() != static_cast<std::size_t>(tw) * th * 3)
            std::abort();
    }
    return 0;
}
