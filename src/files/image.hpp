// Pictures for thumbnails: decoding the six supported formats with a bound on decoded pixels,
// a fit-within area-averaging resize, and the JPEG encoder of the thumbnails.
#pragma once

#include "core/result.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

// 8-bit RGB, row-major, top row first.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 3
};

// A decoded picture reduced to 8-bit RGB: any alpha channel is dropped (transparent pixels
// keep their stored colour), grey is expanded and 16-bit samples are cut to 8 bits. An
// animation gives its first frame.
using Picture = RgbImage;

// The decoded pixel data of one picture may not exceed this; the declared size is checked
// before anything is allocated.
inline constexpr std::uint64_t kMaxDecodedBytes = 536870912; // 512 MiB

// Decoded pixels of all the pictures being decoded at once share one budget, so several large
// pictures at a time (or small files that merely declare a large picture) never take more
// memory together than one largest picture may. A decode takes its share before it allocates
// and holds it as long as its pixels live.
class PixelBudget {
public:
    explicit PixelBudget(std::uint64_t capacity)
        : m_capacity(capacity)
    {
    }
    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& o) noexcept;
        Lease& operator=(Lease&& o) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        std::uint64_t bytes() const { return m_bytes; }

    private:
        friend class PixelBudget;
        Lease(PixelBudget* budget, std::uint64_t bytes)
            : m_budget(budget)
            , m_bytes(bytes)
        {
        }
        PixelBudget* m_budget = nullptr;
        std::uint64_t m_bytes = 0;
    };

    // Waits until bytes fit beside what the other leases hold; more than the whole budget fails
    // at once.
    Result<Lease> take(std::uint64_t bytes);
    // Decodes waiting for their share now.
    std::size_t waiting();

private:
    void give_back(std::uint64_t bytes);

    std::mutex m_mutex;
    std::condition_variable m_freed;
    const std::uint64_t m_capacity;
    std::uint64_t m_used = 0;
    std::size_t m_waiting = 0;
};
// The budget every decode below takes from: kMaxDecodedBytes in all. A decode's share is all it
// will hold that grows with the size the file declares: the pixels it hands back and the
// decoder's own whole-picture buffers (a progressive JPEG's coefficients, a lossless WebP's
// pixels, an animation's canvases), counted from the header before any of them is allocated.
PixelBudget& decoded_pixel_budget();

// What a run of decodes may take in all, beside the shared budget: a caller that tries several
// pictures in turn (the pictures stored in one document) hands each decode the same allowance,
// and a decode whose share exceeds what is left fails before it allocates or decodes anything.
struct DecodeAllowance {
    std::uint64_t left = 0;
};

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp, Ico };

// The format named by a file extension (compared without regard to ASCII case); none for
// any other extension.
std::optional<ImageFormat> format_from_extension(std::string_view ext);
// The format recognised from the leading bytes.
std::optional<ImageFormat> format_from_bytes(std::string_view bytes);

// A decoded picture and the size the file declares. Given the side of the thumbnail wanted, a
// decoder may hand back a smaller picture (JPEG decodes at 1/2, 1/4 or 1/8 scale) that is
// still at least as large as the thumbnail fit_within gives for the declared size.
struct Decoded {
    Picture image;
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
    PixelBudget::Lease lease; // the share of the decoded-pixel budget the picture holds
};
Result<Decoded> decode_image(
    std::string_view bytes, ImageFormat format, std::uint32_t side = 0, DecodeAllowance* allowance = nullptr);
// Recognises the format from the leading bytes; anything else fails.
Result<Decoded> decode_image_guess(
    std::string_view bytes, std::uint32_t side = 0, DecodeAllowance* allowance = nullptr);

// A progressive JPEG with more scans than this is refused: each scan goes over the whole
// picture again, and encoders write about ten.
inline constexpr int kMaxJpegScans = 100;

// Width and height of the thumbnail of a w x h picture in an S x S square: ratio
// min(S/w, S/h), each side rounded half away from zero and at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t side);
// Area-averaging resize to exactly width x height (enlarging repeats pixels).
RgbImage resize_area(const RgbImage& src, std::uint32_t width, std::uint32_t height);

// Baseline JPEG, quality 75 from the example tables of the JPEG standard, three components
// none subsampled, a JFIF header with a 1:1 aspect and no unit; no profile, no EXIF.
Result<std::string> encode_jpeg_q75(const RgbImage& img);

} // namespace qv::files
