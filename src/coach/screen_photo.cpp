#include "coach/screen_photo.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace qv::klyme {

namespace {

    struct Rgb {
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> pixels; // 3 bytes per pixel, rows top to bottom
    };

    Result<Rgb> decode_png_rgb(const std::string& bytes)
    {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            std::string why = image.message;
            png_image_free(&image);
            return fail(why);
        }
        // Alpha is dropped, not blended: a screen capture is opaque anyway.
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
            std::string why = image.message;
            png_image_free(&image);
            return fail(why);
        }
        Rgb out;
        out.width = image.width;
        out.height = image.height;
        std::size_t n = static_cast<std::size_t>(out.width) * out.height;
        out.pixels.resize(n * 3);
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(&out.pixels[i * 3], &rgba[i * 4], 3);
        png_image_free(&image);
        return out;
    }

    // Weights of a linear (triangle) filter for one axis, widened by the scale factor when
    // shrinking so every source pixel counts.
    struct Taps {
        std::size_t first = 0;
        std::vector<float> weights;
    };

    std::vector<Taps> triangle_taps(std::uint32_t from, std::uint32_t to)
    {
        std::vector<Taps> taps(to);
        const float ratio = static_cast<float>(from) / static_cast<float>(to);
        const float sratio = std::max(ratio, 1.0f);
        const float support = sratio; // the triangle's radius of 1, scaled
        for (std::uint32_t o = 0; o < to; ++o) {
            float center = (static_cast<float>(o) + 0.5f) * ratio;
            auto left = static_cast<std::int64_t>(std::floor(center - support));
            left = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(from) - 1);
            auto right = static_cast<std::int64_t>(std::ceil(center + support));
            right = std::clamp<std::int64_t>(right, left + 1, static_cast<std::int64_t>(from));
            center -= 0.5f;
            float sum = 0;
            Taps& t = taps[o];
            t.first = static_cast<std::size_t>(left);
            for (std::int64_t i = left; i < right; ++i) {
                float x = std::fabs((static_cast<float>(i) - center) / sratio);
                float w = x < 1.0f ? 1.0f - x : 0.0f;
                t.weights.push_back(w);
                sum += w;
            }
            if (sum > 0)
                for (float& w : t.weights)
                    w /= sum;
        }
        return taps;
    }

    std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

    Rgb resize_triangle(const Rgb& src, std::uint32_t width, std::uint32_t height)
    {
        // Vertical pass first, then horizontal.
        auto vt = triangle_taps(src.height, height);
        std::vector<float> mid(static_cast<std::size_t>(src.width) * height * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            const Taps& t = vt[y];
            float* dst = &mid[static_cast<std::size_t>(y) * src.width * 3];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const float w = t.weights[k];
                const std::uint8_t* row = &src.pixels[(t.first + k) * src.width * 3];
                for (std::size_t i = 0; i < static_cast<std::size_t>(src.width) * 3; ++i)
                    dst[i] += w * row[i];
            }
        }
        auto ht = triangle_taps(src.width, width);
        Rgb out;
        out.width = width;
        out.height = height;
        out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
        for (std::uint32_t y = 0; y < height; ++y) {
            const float* row = &mid[static_cast<std::size_t>(y) * src.width * 3];
            std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * width * 3];
            for (std::uint32_t x = 0; x < width; ++x) {
                const Taps& t = ht[x];
                float acc[3] = { 0, 0, 0 };
                for (std::size_t k = 0; k < t.weights.size(); ++k) {
                    const float* px = &row[(t.first + k) * 3];
                    acc[0] += t.weights[k] * px[0];
                    acc[1] += t.weights[k] * px[1];
                    acc[2] += t.weights[k] * px[2];
                }
                dst[x * 3 + 0] = to_byte(acc[0]);
                dst[x * 3 + 1] = to_byte(acc[1]);
                dst[x * 3 + 2] = to_byte(acc[2]);
            }
        }
        return out;
    }

    struct JpegError {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
        char text[JMSG_LENGTH_MAX] = {};
    };

    void jpeg_on_error(j_common_ptr cinfo)
    {
        auto* err = reinterpret_cast<JpegError*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, err->text);
        std::longjmp(err->jump, 1);
    }

    // No C++ object with a destructor may live in this frame across setjmp.
    bool encode_jpeg_raw(const Rgb* img, unsigned char** out, unsigned long* out_size, JpegError* err)
    {
        jpeg_compress_struct cinfo;
        cinfo.err = jpeg_std_error(&err->mgr);
        err->mgr.error_exit = jpeg_on_error;
        if (setjmp(err->jump)) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, out, out_size);
        cinfo.image_width = img->width;
        cinfo.image_height = img->height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, kPhotoQuality, TRUE); // baseline tables, entries within 1..255
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1; // no chroma subsampling
            cinfo.comp_info[c].v_samp_factor = 1;
        }
        cinfo.optimize_coding = FALSE; // the standard Huffman tables
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 0; // aspect ratio only
        cinfo.X_density = 1;
        cinfo.Y_density = 1;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row
                = const_cast<JSAMPROW>(&img->pixels[static_cast<std::size_t>(cinfo.next_scanline) * img->width * 3]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        return true;
    }

    Result<std::string> encode_jpeg(const Rgb& img)
    {
        if (img.width == 0 || img.height == 0 || img.width > 65535 || img.height > 65535)
            return fail("the image is " + std::to_string(img.width) + " by " + std::to_string(img.height)
                + " pixels, which JPEG cannot hold");
        unsigned char* buf = nullptr;
        unsigned long size = 0;
        JpegError err;
        bool ok = encode_jpeg_raw(&img, &buf, &size, &err);
        std::string out;
        if (ok && buf)
            out.assign(reinterpret_cast<const char*>(buf), size);
        std::free(buf);
        if (!ok)
            return fail(err.text);
        return out;
    }

} // namespace

std::pair<std::uint32_t, std::uint32_t> photo_size(std::uint32_t width, std::uint32_t height)
{
    if (width <= kPhotoMaxWidth)
        return { width, height };
    std::uint64_t h = static_cast<std::uint64_t>(height) * kPhotoMaxWidth / width;
    return { kPhotoMaxWidth, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, h)) };
}

Result<os::Screenshot> photo_from_capture(const os::Screenshot& capture)
{
    auto decoded = decode_png_rgb(capture.image);
    if (!decoded)
        return fail("the screenshot could not be read back: " + decoded.error().message);
    Rgb img = std::move(*decoded);
    if (capture.width > kPhotoMaxWidth && img.width > 0 && img.height > 0) {
        auto [w, h] = photo_size(capture.width, capture.height);
        img = resize_triangle(img, w, h);
    }
    auto jpeg = encode_jpeg(img);
    if (!jpeg)
        return fail("the screenshot could not be encoded: " + jpeg.error().message);
    os::Screenshot out;
    out.image = std::move(*jpeg);
    out.mime = "image/jpeg";
    out.monitor = capture.monitor;
    out.monitors = capture.monitors;
    out.width = img.width;
    out.height = img.height;
    return out;
}

Result<os::Screenshot> capture_screen_jpeg()
{
    auto shot = os::capture_screens();
    if (!shot)
        return tl::unexpected(shot.error());
    return photo_from_capture(*shot);
}

} // namespace qv::klyme
