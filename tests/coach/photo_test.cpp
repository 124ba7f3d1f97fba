// The screen photo: a PNG capture scaled to at most 1280 pixels of width and encoded as
// baseline JPEG at quality 78 without chroma subsampling.
#include "coach/screen_photo.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <vector>

using namespace qv;

namespace {

os::Screenshot capture_of(std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(w - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::uint32_t>(h - 1, 1));
            p[2] = 128;
            p[3] = 255;
        }
    os::Screenshot s;
    s.image = *os::encode_png_rgba(rgba.data(), w, h);
    s.monitor = "DP-1";
    s.monitors = 2;
    s.width = w;
    s.height = h;
    return s;
}

// The markers of a JPEG file that matter here.
struct JpegFacts {
    int width = 0, height = 0, components = 0;
    bool baseline = false, jfif = false;
    int density_unit = -1, xd = 0, yd = 0;
    std::vector<int> sampling; // h<<4|v per component
    int luma_q0 = 0, chroma_q0 = 0; // first entry of each quantization table
};

JpegFacts facts_of(const std::string& j)
{
    JpegFacts f;
    std::size_t i = 2;
    auto u16 = [&](std::size_t at) {
        return (static_cast<unsigned char>(j[at]) << 8) | static_cast<unsigned char>(j[at + 1]);
    };
    while (i + 4 <= j.size() && static_cast<unsigned char>(j[i]) == 0xFF) {
        int marker = static_cast<unsigned char>(j[i + 1]);
        int len = u16(i + 2);
        std::size_t body = i + 4;
        if (marker == 0xE0 && j.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
            f.jfif = true;
            f.density_unit = static_cast<unsigned char>(j[body + 7]);
            f.xd = u16(body + 8);
            f.yd = u16(body + 10);
        } else if (marker == 0xDB) {
            for (std::size_t q = body; q < i + 2 + static_cast<std::size_t>(len); q += 65) {
                int id = static_cast<unsigned char>(j[q]) & 0x0F;
                (id == 0 ? f.luma_q0 : f.chroma_q0) = static_cast<unsigned char>(j[q + 1]);
            }
        } else if (marker == 0xC0 || marker == 0xC2) {
            f.baseline = marker == 0xC0;
            f.height = u16(body + 1);
            f.width = u16(body + 3);
            f.components = static_cast<unsigned char>(j[body + 5]);
            for (int c = 0; c < f.components; ++c)
                f.sampling.push_back(static_cast<unsigned char>(j[body + 6 + c * 3 + 1]));
        } else if (marker == 0xDA) {
            break;
        }
        i += 2 + static_cast<std::size_t>(len);
    }
    return f;
}

} // namespace

TEST(ScreenPhoto, SizesFollowTheWidthLimit)
{
    struct Case {
        std::uint32_t w, h, ew, eh;
    };
    for (auto c : std::vector<Case> { { 1920, 1080, 1280, 720 }, { 2560, 1440, 1280, 720 }, { 3440, 1440, 1280, 535 },
             { 1280, 1024, 1280, 1024 }, { 3000, 1, 1280, 1 }, { 800, 5000, 800, 5000 } }) {
        EXPECT_EQ(klyme::photo_size(c.w, c.h), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
    }
}

TEST(ScreenPhoto, JpegOfTheRightShape)
{
    for (auto [w, h, ew, eh] : std::vector<std::array<std::uint32_t, 4>> {
             { 1920, 1080, 1280, 720 }, { 1280, 1024, 1280, 1024 }, { 3000, 1, 1280, 1 } }) {
        auto photo = klyme::photo_from_capture(capture_of(w, h));
        ASSERT_TRUE(photo) << photo.error().message;
        EXPECT_EQ(photo->mime, "image/jpeg");
        EXPECT_EQ(photo->monitor, "DP-1");
        EXPECT_EQ(photo->monitors, 2u);
        EXPECT_EQ(photo->width, ew);
        EXPECT_EQ(photo->height, eh);
        auto f = facts_of(photo->image);
        EXPECT_EQ(f.width, static_cast<int>(ew));
        EXPECT_EQ(f.height, static_cast<int>(eh));
        EXPECT_TRUE(f.baseline);
        EXPECT_EQ(f.components, 3);
        EXPECT_EQ(f.sampling, std::vector<int>({ 0x11, 0x11, 0x11 }));
        EXPECT_TRUE(f.jfif);
        EXPECT_EQ(f.density_unit, 0);
        EXPECT_EQ(f.xd, 1);
        EXPECT_EQ(f.yd, 1);
        // Quality 78 scales the standard tables by 44 %: 16 -> 7 and 17 -> 7.
        EXPECT_EQ(f.luma_q0, 7);
        EXPECT_EQ(f.chroma_q0, 7);
    }

    // Scaling keeps the picture: the left edge stays dark red, the right edge bright red.
    auto photo = klyme::photo_from_capture(capture_of(2560, 1440));
    ASSERT_TRUE(photo);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(photo->image.data()), photo->image.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(cinfo.output_width * 3);
    JSAMPROW rp = row.data();
    jpeg_read_scanlines(&cinfo, &rp, 1);
    EXPECT_LT(row[0], 20);
    EXPECT_GT(row[(cinfo.output_width - 1) * 3], 235);
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

TEST(ScreenPhoto, AnUnreadableCaptureSaysSo)
{
    os::Screenshot s;
    s.image = "this is not a PNG";
    s.width = 10;
    s.height = 10;
    auto r = klyme::photo_from_capture(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("the screenshot could not be read back: ", 0), 0u) << r.error().message;
    EXPECT_GT(r.error().message.size(), std::string("the screenshot could not be read back: ").size());
}
