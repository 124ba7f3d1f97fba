#include "core/encode.hpp"
#include "core/fs.hpp"
#include "files/image.hpp"
#include "files/mp4_header.hpp"
#include "files/text_card.hpp"
#include "files/thumbnail.hpp"
#include "fixtures.hpp"

#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::files;
using qvtest::TempDir;

namespace {
// A picture of one colour, with a different top-left pixel so orientation shows.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, int channels, std::vector<std::uint8_t> colour)
{
    std::vector<std::uint8_t> px;
    for (std::uint32_t i = 0; i < w * h; ++i)
        px.insert(px.end(), colour.begin(), colour.begin() + channels);
    return px;
}

std::string png_bytes(std::uint32_t w, std::uint32_t h, png_uint_32 format, const std::vector<std::uint8_t>& px)
{
    png_image img {};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = format;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr));
    out.resize(size);
    return out;
}

std::string rgb_png(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgb = { 200, 100, 50 })
{
    return png_bytes(w, h, PNG_FORMAT_RGB, solid(w, h, 3, rgb));
}

std::string be32(std::uint32_t v)
{
    return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) };
}

std::string png_chunk(const std::string& type, const std::string& data)
{
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(qvtest::zlib_crc(type + data));
}

int gif_write(GifFileType* gif, const GifByteType* data, int len)
{
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    return len;
}

// A 4 x 3 GIF whose pixels are palette index 1 (the given colour), with index 1 marked
// transparent.
std::string gif_bytes(GifColorType colour)
{
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &err);
    GifColorType colours[2] = { { 0, 0, 0 }, colour };
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, 4, 3, 1, 0, map), GIF_OK);
    GraphicsControlBlock gcb { DISPOSAL_UNSPECIFIED, false, 0, 1 };
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, 4, 3, false, nullptr), GIF_OK);
    GifPixelType row[4] = { 1, 1, 1, 1 };
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(EGifPutLine(gif, row, 4), GIF_OK);
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

std::string le16(unsigned v) { return { static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF) }; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A DIB header of 40 bytes.
std::string dib_header(std::int32_t w, std::int32_t h, unsigned bpp, std::uint32_t compression = 0)
{
    return le32(40) + le32(static_cast<std::uint32_t>(w)) + le32(static_cast<std::uint32_t>(h)) + le16(1) + le16(bpp)
        + le32(compression) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
}

// 3 x 2, 24 bits, bottom-up: the bottom row blue, the top row red (rows padded to 12 bytes).
std::string bmp24()
{
    std::string bottom = std::string("\xFF\x00\x00", 3) + std::string("\xFF\x00\x00", 3)
        + std::string("\xFF\x00\x00", 3) + std::string(3, '\0');
    std::string top = std::string("\x00\x00\xFF", 3) + std::string("\x00\x00\xFF", 3) + std::string("\x00\x00\xFF", 3)
        + std::string(3, '\0');
    std::string dib = dib_header(3, 2, 24) + bottom + top;
    return "BM" + le32(static_cast<std::uint32_t>(14 + dib.size())) + le32(0) + le32(54) + dib;
}

// A palette PNG whose first entry is fully transparent (PLTE and tRNS): the top row uses
// entry 0, the bottom row entry 1.
std::string palette_png_with_transparency()
{
    png_image img {};
    img.version = PNG_IMAGE_VERSION;
    img.width = 2;
    img.height = 2;
    img.format = PNG_FORMAT_RGBA_COLORMAP;
    img.colormap_entries = 2;
    const std::uint8_t colormap[8] = { 10, 200, 30, 0, 1, 2, 250, 255 };
    const std::uint8_t indexes[4] = { 0, 0, 1, 1 };
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, indexes, 0, colormap));
    std::string out(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, indexes, 0, colormap));
    out.resize(size);
    EXPECT_NE(out.find("tRNS"), std::string::npos);
    return out;
}

void png_write_mem(png_structp png, png_bytep data, png_size_t len)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), len);
}

// An interlaced (Adam7) RGB PNG of the given pixels.
std::string interlaced_png(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_write_mem, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y)
        rows[y] = const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * w * 3);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string le24(std::uint32_t v) { return { static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16) }; }

std::string riff_chunk(const std::string& type, const std::string& data)
{
    std::string c = type + std::string { static_cast<char>(data.size()), static_cast<char>(data.size() >> 8),
        static_cast<char>(data.size() >> 16), static_cast<char>(data.size() >> 24) } + data;
    if (data.size() % 2)
        c += '\0';
    return c;
}

// An animated WebP of w x h whose frames each fill the canvas with one colour.
std::string animated_webp(int w, int h, const std::vector<std::vector<std::uint8_t>>& colours)
{
    std::string frames;
    for (const auto& colour : colours) {
        auto px = solid(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3, colour);
        std::uint8_t* enc = nullptr;
        std::size_t n = WebPEncodeLosslessRGB(px.data(), w, h, w * 3, &enc);
        EXPECT_GT(n, 12u);
        std::string still(reinterpret_cast<char*>(enc), n);
        WebPFree(enc);
        // The still picture's own chunk (after "RIFF", its size and "WEBP") is the frame's data.
        std::string frame = le24(0) + le24(0) + le24(static_cast<std::uint32_t>(w - 1))
            + le24(static_cast<std::uint32_t>(h - 1)) + le24(100) + std::string(1, '\x02') + still.substr(12);
        frames += riff_chunk("ANMF", frame);
    }
    std::string body = "WEBP"
        + riff_chunk("VP8X",
            std::string(1, '\x02') + std::string(3, '\0') + le24(static_cast<std::uint32_t>(w - 1))
                + le24(static_cast<std::uint32_t>(h - 1)))
        + riff_chunk("ANIM", std::string(6, '\0')) + frames;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A run-length coded 4 x 2 BMP (RLE8 with bpp 8, RLE4 with bpp 4) over the palette black, red,
// blue (stored B, G, R, 0).
std::string rle_bmp(unsigned bpp, const std::string& data)
{
    std::string dib = dib_header(4, 2, bpp, bpp == 8 ? 1 : 2);
    dib.replace(32, 4, le32(3)); // colours used
    dib += std::string("\0\0\0\0" "\0\0\xFF\0" "\xFF\0\0\0", 12);
    dib += data;
    return "BM" + le32(static_cast<std::uint32_t>(14 + dib.size())) + le32(0) + le32(14 + 40 + 12) + dib;
}

// A w x h JPEG of one grey written by libjpeg: baseline, progressive, or one scan per colour
// component; colour pictures are not subsampled unless asked.
std::string jpeg_bytes(std::uint32_t w, std::uint32_t h, int components, bool progressive,
    bool scan_per_component = false, bool subsampled = false)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    if (!subsampled)
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (progressive)
        jpeg_simple_progression(&c);
    static const jpeg_scan_info kOneEach[3]
        = { { 1, { 0 }, 0, 63, 0, 0 }, { 1, { 1 }, 0, 63, 0, 0 }, { 1, { 2 }, 0, 63, 0, 0 } };
    if (scan_per_component) {
        c.scan_info = kOneEach;
        c.num_scans = 3;
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(components), 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    std::free(buf);
    return out;
}

// The same JPEG declaring another size in its frame header: the data of the small picture stay.
std::string jpeg_declaring(std::string jpeg, std::uint32_t w, std::uint32_t h)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == '\xFF' && (jpeg[i + 1] == '\xC0' || jpeg[i + 1] == '\xC1' || jpeg[i + 1] == '\xC2')) {
            jpeg.replace(i + 5, 2, be32(h).substr(2));
            jpeg.replace(i + 7, 2, be32(w).substr(2));
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A progressive JPEG whose first scan (its marker segment and data) comes `copies` more times.
std::string jpeg_with_scans_repeated(const std::string& jpeg, int copies)
{
    std::size_t sos = jpeg.find("\xFF\xDA");
    std::size_t end = sos + 2;
    while (end + 1 < jpeg.size()
        && !(jpeg[end] == '\xFF' && jpeg[end + 1] != '\0' && (jpeg[end + 1] < '\xD0' || jpeg[end + 1] > '\xD7')))
        ++end;
    std::string scan = jpeg.substr(sos, end - sos), more;
    for (int i = 0; i < copies; ++i)
        more += scan;
    return jpeg.substr(0, end) + more + jpeg.substr(end);
}

// A lossless WebP of w x h whose five codes have one symbol each: every pixel takes no bits, so a
// few bytes make a picture of any size.
std::string trivial_lossless_webp(std::uint32_t w, std::uint32_t h)
{
    std::vector<int> bits;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bits.push_back(static_cast<int>(v >> i & 1));
    };
    put(w - 1, 14);
    put(h - 1, 14);
    put(0, 1); // no alpha
    put(0, 3); // version
    put(0, 3); // no transform, no colour cache, no meta codes
    for (int i = 0; i < 5; ++i)
        put(0b0001, 4); // a simple code of one 1-bit symbol: 0
    std::string payload(1, '\x2F');
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (std::size_t k = 0; k < 8 && i + k < bits.size(); ++k)
            byte |= bits[i + k] << k;
        payload += static_cast<char>(byte);
    }
    payload += std::string(8, '\0');
    std::string body = "WEBP" + riff_chunk("VP8L", payload);
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A GIF of a 1 x 1 screen whose one frame declares w x h and holds a pixel and the end code.
std::string gif_declaring_frame(std::uint16_t w, std::uint16_t h)
{
    return std::string("GIF89a") + le16(1) + le16(1) + std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6)
        + "," + le16(0) + le16(0) + le16(w) + le16(h) + std::string("\0\x02\x02\x44\x01\0;", 7);
}

// Data in the zlib wrapper, as PNG chunks hold them.
std::string zlib_wrapped(const std::string& data)
{
    uLongf size = compressBound(data.size());
    std::string z(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  data.size(), 9),
        Z_OK);
    z.resize(size);
    return z;
}

// An RGB PNG of w x h (interlaced or not) whose data hold `rows` rows of the plain layout.
std::string png_declaring(std::uint32_t w, std::uint32_t h, bool interlaced, std::size_t rows)
{
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00", 4) + std::string(1, interlaced);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr)
        + png_chunk("IDAT", zlib_wrapped(std::string(rows * (1 + static_cast<std::size_t>(w) * 3), '\0')))
        + png_chunk("IEND", "");
}

// A 1 x 1 PNG carrying `count` compressed texts of almost 8 MB each (the most libpng inflates
// for one chunk).
std::string png_with_text_bombs(int count)
{
    std::string png = rgb_png(1, 1), texts;
    const std::string ztxt = png_chunk("zTXt", std::string("Comment\0\0", 9) + zlib_wrapped(std::string(7900000, 'a')));
    for (int i = 0; i < count; ++i)
        texts += ztxt;
    return png.insert(33, texts); // after the signature and IHDR
}

// An icon whose one picture is the given PNG.
std::string ico_of(const std::string& png)
{
    return le16(0) + le16(1) + le16(1) + std::string("\0\0\0\0", 4) + le16(1) + le16(32)
        + le32(static_cast<std::uint32_t>(png.size())) + le32(22) + png;
}

Rgb pixel(const RgbImage& img, std::uint32_t x, std::uint32_t y)
{
    auto i = (static_cast<std::size_t>(y) * img.width + x) * 3;
    return { img.pixels[i], img.pixels[i + 1], img.pixels[i + 2] };
}

bool near(Rgb a, Rgb b, int tolerance = 10)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

RgbImage thumb(const std::string& path, std::uint32_t max)
{
    auto url = make_thumbnail(path, max);
    EXPECT_TRUE(url) << (url ? "" : url.error().message);
    if (!url)
        return {};
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_EQ(url->substr(0, prefix.size()), prefix);
    auto jpeg = base64_decode(url->substr(prefix.size()));
    auto img = decode_image(*jpeg, ImageFormat::Jpeg);
    EXPECT_TRUE(img);
    return img ? img->image : RgbImage {};
}

void sparse(const std::string& path, long long size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

std::string box(const std::string& type, const std::string& body)
{
    return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// A movie of the given duration and time scale with one track of each kind given.
std::string mp4(std::uint32_t scale, std::uint32_t duration, bool video, bool avc)
{
    std::string mvhd = box("mvhd", std::string(12, '\0') + be32(scale) + be32(duration) + std::string(80, '\0'));
    auto tkhd = [](std::uint32_t w, std::uint32_t h) {
        return box("tkhd", std::string(76, '\0') + be32(w << 16) + be32(h << 16));
    };
    std::string stsd_entry = avc
        ? box("avc1", std::string(24, '\0') + std::string("\x07\x80\x04\x38", 4) + std::string(50, '\0'))
        : box("mp4a", std::string(28, '\0'));
    std::string stsd = box("stsd", std::string(4, '\0') + be32(1) + stsd_entry);
    std::string mdia = box("mdia", box("minf", box("stbl", stsd)));
    std::string sound = box("trak",
        tkhd(0, 0)
            + box("mdia",
                box("minf",
                    box("stbl", box("stsd", std::string(4, '\0') + be32(1) + box("mp4a", std::string(28, '\0')))))));
    std::string moov = mvhd + sound;
    if (video)
        moov += box("trak", tkhd(avc ? 0 : 640, avc ? 0 : 360) + mdia);
    return box("ftyp", "isom" + be32(0)) + box("mdat", std::string(1000, 'x')) + box("moov", moov);
}
}

TEST(Thumbnail, SizeRule)
{
    struct Case {
        std::uint32_t w, h, max, tw, th;
    } cases[] = {
        { 100, 50, 200, 200, 100 }, // enlarged
        { 1000, 10, 16, 16, 1 }, // never 0
        { 30, 30, 0, 16, 16 }, // raised to 16
        { 30, 30, 10, 16, 16 }, { 2000, 1000, 4096, 512, 256 }, // lowered to 512
        { 3, 2, 100, 100, 67 }, // 66.67 rounds up
        { 5, 2, 16, 16, 6 }, // 6.4
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_within(c.w, c.h, thumbnail_side(c.max)), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
    TempDir t;
    for (const auto& c : { cases[0], cases[1], cases[4] }) {
        auto path = t / (std::to_string(c.w) + ".png");
        qvtest::write_text(path, rgb_png(c.w, c.h));
        auto img = thumb(path, c.max);
        EXPECT_EQ(img.width, c.tw);
        EXPECT_EQ(img.height, c.th);
    }
}

TEST(Thumbnail, JpegIsBaselineQuality75WithoutSubsampling)
{
    static const int luma[64] = { 16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40,
        57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99 };
    static const int chroma[64] = { 17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99,
        99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99 };
    static const int zigzag[64] = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41,
        34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52,
        45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

    TempDir t;
    qvtest::write_text(t / "p.png", rgb_png(40, 20));
    auto jpeg = thumbnail_jpeg(t / "p.png", 40);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    const std::string& j = *jpeg;
    auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(j[i]); };
    ASSERT_EQ(j.substr(0, 2), "\xFF\xD8");
    // JFIF 1.01, no unit, 1:1 density, no thumbnail.
    EXPECT_EQ(j.substr(2, 18), std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18));

    std::vector<int> tables[2];
    bool saw_sof = false;
    std::size_t at = 2;
    while (at + 4 <= j.size()) {
        ASSERT_EQ(u8(at), 0xFF);
        unsigned marker = u8(at + 1);
        std::size_t len = static_cast<std::size_t>(u8(at + 2) << 8 | u8(at + 3));
        EXPECT_NE(marker, 0xE1u) << "EXIF";
        EXPECT_NE(marker, 0xE2u) << "colour profile";
        EXPECT_NE(marker, 0xC2u) << "progressive";
        if (marker == 0xDB) {
            for (std::size_t p = at + 4; p < at + 2 + len; p += 65) {
                ASSERT_EQ(u8(p) >> 4, 0) << "8-bit tables";
                for (int k = 0; k < 64; ++k)
                    tables[u8(p) & 1].push_back(u8(p + 1 + static_cast<std::size_t>(k)));
            }
        }
        if (marker == 0xC0) {
            saw_sof = true;
            EXPECT_EQ(j.substr(at + 4, 5), std::string("\x08\x00\x14\x00\x28", 5)); // 8 bits, 20 x 40
            EXPECT_EQ(j.substr(at + 9, 10), std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10));
        }
        if (marker == 0xDA)
            break;
        at += 2 + len;
    }
    EXPECT_TRUE(saw_sof);
    ASSERT_EQ(tables[0].size(), 64u);
    ASSERT_EQ(tables[1].size(), 64u);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(tables[0][static_cast<std::size_t>(k)], std::clamp((luma[zigzag[k]] + 1) / 2, 1, 255)) << k;
        EXPECT_EQ(tables[1][static_cast<std::size_t>(k)], std::clamp((chroma[zigzag[k]] + 1) / 2, 1, 255)) << k;
    }
}

TEST(Thumbnail, EachDecoder)
{
    // Transparent pixels keep their stored colour: alpha is dropped, never blended.
    auto rgba = png_bytes(2, 2, PNG_FORMAT_RGBA, solid(2, 2, 4, { 10, 200, 30, 0 }));
    auto grey = png_bytes(2, 2, PNG_FORMAT_GRAY, solid(2, 2, 1, { 77 }));
    std::vector<std::uint8_t> rgb(6 * 4 * 3, 0);
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 250;
    std::uint8_t* webp = nullptr;
    std::size_t webp_size = WebPEncodeLosslessRGB(rgb.data(), 6, 4, 18, &webp);
    ASSERT_GT(webp_size, 0u);
    std::string webp_bytes(reinterpret_cast<char*>(webp), webp_size);
    WebPFree(webp);
    auto jpeg = encode_jpeg_q75(RgbImage { 8, 8, solid(8, 8, 3, { 20, 40, 220 }) });
    ASSERT_TRUE(jpeg);

    // 8-bit palette BMP, top-down (negative height), 2 x 1: palette entries are B, G, R, 0.
    std::string pal_dib = dib_header(2, -1, 8) + std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00", 8);
    pal_dib.replace(32, 4, le32(2)); // colours used
    pal_dib += std::string("\x01\x00\x00\x00", 4);
    std::string bmp8 = "BM" + le32(static_cast<std::uint32_t>(14 + pal_dib.size())) + le32(0) + le32(14 + 48) + pal_dib;

    // An icon holding a 2 x 2 32-bit DIB (height counted twice, then a mask) and a larger PNG.
    std::string ico_dib = dib_header(2, 4, 32)
        + std::string("\x10\x20\x30\x00\x10\x20\x30\x00\x10\x20\x30\x00\x10\x20\x30\x00", 16) + std::string(8, '\0');
    std::string ico_png = rgb_png(3, 3, { 1, 2, 250 });
    std::string ico = le16(0) + le16(1) + le16(2);
    ico += std::string("\x02\x02\x00\x00", 4) + le16(1) + le16(32) + le32(static_cast<std::uint32_t>(ico_dib.size()))
        + le32(38);
    ico += std::string("\x03\x03\x00\x00", 4) + le16(1) + le16(32) + le32(static_cast<std::uint32_t>(ico_png.size()))
        + le32(static_cast<std::uint32_t>(38 + ico_dib.size()));
    ico += ico_dib + ico_png;
    std::string ico_bmp_only = le16(0) + le16(1) + le16(1) + std::string("\x02\x02\x00\x00", 4) + le16(1) + le16(32)
        + le32(static_cast<std::uint32_t>(ico_dib.size())) + le32(22) + ico_dib;

    struct Case {
        const char* name;
        std::string bytes;
        ImageFormat format;
        std::uint32_t w, h;
        Rgb at00, at_last;
    } cases[] = {
        { "transparent png", rgba, ImageFormat::Png, 2, 2, { 10, 200, 30 }, { 10, 200, 30 } },
        { "grey png", grey, ImageFormat::Png, 2, 2, { 77, 77, 77 }, { 77, 77, 77 } },
        { "jpeg", *jpeg, ImageFormat::Jpeg, 8, 8, { 20, 40, 220 }, { 20, 40, 220 } },
        { "gif", gif_bytes({ 0, 255, 0 }), ImageFormat::Gif, 4, 3, { 0, 255, 0 }, { 0, 255, 0 } },
        { "webp", webp_bytes, ImageFormat::WebP, 6, 4, { 250, 0, 0 }, { 250, 0, 0 } },
        { "bmp 24", bmp24(), ImageFormat::Bmp, 3, 2, { 255, 0, 0 }, { 0, 0, 255 } },
        { "bmp 8", bmp8, ImageFormat::Bmp, 2, 1, { 0, 255, 0 }, { 255, 0, 0 } },
        { "ico (largest is png)", ico, ImageFormat::Ico, 3, 3, { 1, 2, 250 }, { 1, 2, 250 } },
        { "ico (bmp)", ico_bmp_only, ImageFormat::Ico, 2, 2, { 0x30, 0x20, 0x10 }, { 0x30, 0x20, 0x10 } },
        // A transparent palette entry keeps its stored colour.
        { "palette png with transparency", palette_png_with_transparency(), ImageFormat::Png, 2, 2, { 10, 200, 30 },
            { 1, 2, 250 } },
        // Bottom row: a run of four reds; top row: an absolute stretch blue, red, blue, red.
        { "bmp rle8", rle_bmp(8, std::string("\x04\x01\x00\x00\x00\x04\x02\x01\x02\x01\x00\x01", 12)),
            ImageFormat::Bmp, 4, 2, { 0, 0, 255 }, { 255, 0, 0 } },
        // Bottom row: a run alternating red and blue; top row: three absolute pixels blue, red,
        // blue (padded to a whole word), the fourth never written (black).
        { "bmp rle4", rle_bmp(4, std::string("\x04\x12\x00\x00\x00\x03\x21\x20\x00\x01", 10)),
            ImageFormat::Bmp, 4, 2, { 0, 0, 255 }, { 0, 0, 255 } },
        // The first frame of an animation.
        { "animated webp", animated_webp(5, 3, { { 200, 10, 10 }, { 10, 200, 10 } }), ImageFormat::WebP, 5, 3,
            { 200, 10, 10 }, { 200, 10, 10 } },
    };
    for (const auto& c : cases) {
        auto d = decode_image(c.bytes, c.format);
        ASSERT_TRUE(d) << c.name << ": " << d.error().message;
        EXPECT_EQ(d->image.width, c.w) << c.name;
        EXPECT_EQ(d->image.height, c.h) << c.name;
        int tolerance = c.format == ImageFormat::Jpeg ? 6 : 0;
        EXPECT_TRUE(near(pixel(d->image, 0, 0), c.at00, tolerance)) << c.name;
        EXPECT_TRUE(near(pixel(d->image, c.w - 1, c.h - 1), c.at_last, tolerance)) << c.name;
        // The leading bytes name the same format.
        EXPECT_EQ(format_from_bytes(c.bytes), c.format) << c.name;
    }
}

TEST(Thumbnail, DeclaredSizeIsCheckedBeforeDecoding)
{
    // IHDR of 100000 x 100000 RGB with one row of data: refused before any pixel is allocated.
    std::string ihdr = be32(100000) + be32(100000) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr)
        + png_chunk("IDAT", qvtest::zlib_deflate(std::string(300001, '\0'))) + png_chunk("IEND", "");
    auto d = decode_image(huge, ImageFormat::Png);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, "the image is too large (100000x100000 pixels) to decode");

    TempDir t;
    qvtest::write_text(t / "huge.png", huge);
    auto r = make_thumbnail(t / "huge.png", 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot decode " + t / "huge.png" + ": " + d.error().message);

    // A BMP that declares more rows than it holds.
    auto bmp = bmp24();
    bmp.replace(22, 4, le32(30000));
    EXPECT_FALSE(decode_image(bmp, ImageFormat::Bmp));
}

TEST(Thumbnail, DecoderChosenByExtension)
{
    TempDir t;
    auto jpeg = encode_jpeg_q75(RgbImage { 8, 8, solid(8, 8, 3, { 20, 40, 220 }) });
    qvtest::write_text(t / "CAPS.JPG", *jpeg);
    qvtest::write_text(t / "photo.jpg", rgb_png(4, 4));
    qvtest::write_text(t / "noext", rgb_png(4, 4));
    qvtest::write_text(t / "scan.tiff", "II*\0");
    EXPECT_TRUE(near(pixel(thumb(t / "CAPS.JPG", 16), 8, 8), { 20, 40, 220 }));
    for (const char* name : { "photo.jpg", "noext", "scan.tiff" }) {
        auto r = make_thumbnail(t / name, 32);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().message.rfind("cannot decode " + t / name + ": ", 0), 0u) << r.error().message;
    }
    // A pipe is never opened: reading it would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((t / "pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((t / "pipe.mp4").c_str(), 0600), 0);
    EXPECT_EQ(
        make_thumbnail(t / "pipe.png", 32).error().message, "cannot decode " + t / "pipe.png" + ": not a regular file");
    EXPECT_TRUE(make_thumbnail(t / "pipe.mp4", 32));
    auto missing = make_thumbnail(t / "missing.png", 32);
    EXPECT_EQ(missing.error().message, "cannot read " + t / "missing.png" + ": No such file or directory (os error 2)");
}

TEST(Thumbnail, FileSizeLimits)
{
    TempDir t;
    sparse(t / "edge.png", 41943040);
    sparse(t / "over.png", 41943041);
    sparse(t / "edge.pdf", 125829120);
    sparse(t / "over.docx", 125829121);
    sparse(t / "big.mp4", 300ll << 20);
    EXPECT_EQ(make_thumbnail(t / "edge.png", 32).error().message.rfind("cannot decode", 0), 0u);
    EXPECT_EQ(make_thumbnail(t / "over.png", 32).error().message, "too large to thumbnail");
    EXPECT_TRUE(make_thumbnail(t / "edge.pdf", 32)); // unreadable: a card without text
    EXPECT_EQ(make_thumbnail(t / "over.docx", 32).error().message, "too large to thumbnail");
    auto video = thumb(t / "big.mp4", 64);
    EXPECT_TRUE(near(pixel(video, 2, 2), { 35, 35, 40 }));
}

TEST(Thumbnail, OfficeDocuments)
{
    TempDir t;
    // Stored names sort by bytes: image10.png comes before image2.png.
    qvtest::write_text(t / "two.docx",
        qvtest::make_zip({ { "word/document.xml", "<w:t>hello</w:t>", 8 },
            { "word/media/image2.png", rgb_png(8, 8, { 255, 0, 0 }), 0 },
            { "word/media/image10.png", rgb_png(8, 8, { 0, 0, 255 }), 8 } }));
    EXPECT_TRUE(near(pixel(thumb(t / "two.docx", 16), 8, 8), { 0, 0, 255 }));

    // The content decides the decoder: a PNG stored as .jpg; a damaged first entry is skipped.
    qvtest::write_text(t / "deck.pptx",
        qvtest::make_zip(
            { { "PPT/Media/a.png", "not a picture", 0 }, { "PPT/Media/b.JPG", rgb_png(8, 8, { 0, 200, 0 }), 0 } }));
    EXPECT_TRUE(near(pixel(thumb(t / "deck.pptx", 16), 8, 8), { 0, 200, 0 }));

    // Without media, a card with the document's words; not an archive at all, a bare card.
    qvtest::write_text(t / "words.xlsx", qvtest::make_zip({ { "xl/sharedStrings.xml", "<t>numbers</t>", 8 } }));
    auto card = thumb(t / "words.xlsx", 96);
    EXPECT_EQ(card.width, 96u);
    EXPECT_TRUE(near(pixel(card, 1, 1), { 30, 140, 80 }));
    qvtest::write_text(t / "plain.docx", "just text");
    auto bare = thumb(t / "plain.docx", 96);
    EXPECT_TRUE(near(pixel(bare, 1, 1), { 40, 90, 200 }));
    EXPECT_TRUE(near(pixel(bare, 50, 60), { 250, 250, 248 }, 4));
}

// Documents made so that finding their picture costs far more than they hold: the search stops
// within its bounds and the document gets its card.
TEST(Thumbnail, OfficePictureSearchIsBounded)
{
    TempDir t;
    const std::string picture = rgb_png(8, 8, { 0, 0, 255 });
    // Three media entries pointing at the same (valid) picture.
    std::string z = qvtest::zlib_deflate(picture);
    qvtest::write_text(t / "shared.docx",
        qvtest::zip_with_shared_record(z, qvtest::zlib_crc(picture), picture.size(), 3, "word/media/image", ".png"));
    // More entries that do not decode than are tried, the picture after them.
    std::vector<qvtest::ZipFixtureMember> many;
    for (std::size_t i = 0; i < kMaxOfficeMediaTried; ++i)
        many.push_back({ "word/media/a" + std::to_string(1000 + i) + ".png", "not a picture", 0 });
    many.push_back({ "word/media/b.png", picture, 0 });
    qvtest::write_text(t / "many.docx", qvtest::make_zip(many));
    // Three entries that do not decode and each state 50 MiB, then the picture: beyond what is
    // inflated in all.
    std::vector<qvtest::ZipFixtureMember> big;
    for (int i = 0; i < 3; ++i)
        big.push_back({ "word/media/a" + std::to_string(i) + ".png", "not a picture", 8, false, 50u << 20 });
    big.push_back({ "word/media/b.png", picture, 0 });
    qvtest::write_text(t / "big.docx", qvtest::make_zip(big));
    // Pictures that each take a fifth of the decoded-pixel budget and then fail (their data end
    // after a row), then a picture that would decode: the decodes tried before took what the
    // document may decode.
    std::vector<qvtest::ZipFixtureMember> tried;
    for (int i = 0; i < 5; ++i)
        tried.push_back({ "word/media/a" + std::to_string(i) + ".png", png_declaring(6000, 5944, false, 1), 0 });
    tried.push_back({ "word/media/b.png", rgb_png(1000, 1000, { 0, 0, 255 }), 8 });
    qvtest::write_text(t / "tried.docx", qvtest::make_zip(tried));
    // Eight GIFs of a few bytes, each declaring a frame of 23000 x 23000.
    std::vector<qvtest::ZipFixtureMember> gifs;
    for (int i = 0; i < 8; ++i)
        gifs.push_back({ "word/media/image" + std::to_string(i) + ".gif", gif_declaring_frame(23000, 23000), 0 });
    qvtest::write_text(t / "gifs.docx", qvtest::make_zip(gifs));

    for (const char* name : { "shared.docx", "many.docx", "big.docx", "tried.docx", "gifs.docx" })
        EXPECT_TRUE(near(pixel(thumb(t / name, 96), 1, 1), { 40, 90, 200 })) << name; // the card's band
    // The picture alone is shown, and so it is after two of those pictures.
    qvtest::write_text(t / "one.docx", qvtest::make_zip({ { "word/media/b.png", picture, 0 } }));
    EXPECT_TRUE(near(pixel(thumb(t / "one.docx", 96), 1, 1), { 0, 0, 255 }));
    tried.erase(tried.begin(), tried.begin() + 3);
    qvtest::write_text(t / "two tried.docx", qvtest::make_zip(tried));
    EXPECT_TRUE(near(pixel(thumb(t / "two tried.docx", 96), 1, 1), { 0, 0, 255 }));
}

TEST(Thumbnail, VideoCaptions)
{
    TempDir t;
    struct Case {
        std::string name, bytes, caption;
    } cases[] = {
        { "avc.mp4", mp4(1000, 4500000, true, true), "75:00  \u00B7  1920x1080" },
        { "tkhd.mov", mp4(600, 600 * 61, true, false), "1:01  \u00B7  640x360" },
        { "sound.m4a.mp4", mp4(1000, 4500000, false, false), "75:00" },
        { "zero.mp4", mp4(0, 4500000, true, true), "" },
        { "short.mp4", mp4(44100, 44100 * 9 + 100, false, false), "0:09" },
    };
    for (const auto& c : cases) {
        qvtest::write_text(t / c.name, c.bytes);
        int fd = ::open((t / c.name).c_str(), O_RDONLY);
        auto h = read_mp4_header(fd, c.bytes.size());
        ::close(fd);
        ASSERT_TRUE(h) << c.name << ": " << h.error().message;
        EXPECT_EQ(video_caption(*h), c.caption) << c.name;
        EXPECT_EQ(thumb(t / c.name, 96).width, 96u);
    }
    // Matroska is read as an ISO file too, and yields no caption.
    int fd = ::open("/dev/null", O_RDONLY);
    EXPECT_FALSE(read_mp4_header(fd, 0));
    ::close(fd);
    qvtest::write_text(t / "clip.mkv", std::string("\x1A\x45\xDF\xA3", 4) + std::string(100, '\0'));
    EXPECT_TRUE(near(pixel(thumb(t / "clip.mkv", 16), 8, 8), { 35, 35, 40 }));
}

TEST(Thumbnail, InterlacedPngDecodesExactly)
{
    constexpr std::uint32_t w = 13, h = 11;
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            rgb.insert(rgb.end(), { static_cast<std::uint8_t>(x * 19), static_cast<std::uint8_t>(y * 23),
                                      static_cast<std::uint8_t>(x * y) });
    auto d = decode_image(interlaced_png(w, h, rgb), ImageFormat::Png);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->image.width, w);
    EXPECT_EQ(d->image.height, h);
    EXPECT_EQ(d->image.pixels, rgb);
    // The rest of the RLE4 picture's top row was never written.
    auto rle4 = decode_image(rle_bmp(4, std::string("\x04\x12\x00\x00\x00\x03\x21\x20\x00\x01", 10)), ImageFormat::Bmp);
    ASSERT_TRUE(rle4);
    EXPECT_EQ(pixel(rle4->image, 1, 0), (Rgb { 255, 0, 0 }));
    EXPECT_EQ(pixel(rle4->image, 3, 0), (Rgb { 0, 0, 0 }));
    EXPECT_EQ(pixel(rle4->image, 0, 1), (Rgb { 255, 0, 0 }));
}

// Small files that declare huge pictures, decoded at once (as thumbnails of a folder are):
// memory follows the pixels that arrive, not the size the headers declare.
TEST(Thumbnail, DeclaredPictureSizesTakeNoMemoryUntilPixelsArrive)
{
    // 16384 x 10922 RGB, 512 MiB of pixels, with the data of two rows (plain and interlaced).
    std::string rows = std::string(2 * (1 + 16384 * 3), '\0');
    uLongf zsize = compressBound(rows.size());
    std::string z(zsize, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &zsize, reinterpret_cast<const Bytef*>(rows.data()),
                  rows.size(), 9),
        Z_OK);
    z.resize(zsize);
    auto decoy = [&](bool interlaced) {
        std::string ihdr = be32(16384) + be32(10922) + std::string("\x08\x02\x00\x00", 4) + std::string(1, interlaced);
        return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z)
            + png_chunk("IEND", "");
    };
    const std::string decoys[2] = { decoy(false), decoy(true) };
    ASSERT_LT(decoys[0].size(), 1000u);
    qvtest::MemoryPeak peak;
    if (!peak)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    std::vector<std::thread> threads;
    std::atomic<int> refused { 0 };
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (!decode_image(decoys[i % 2], ImageFormat::Png))
                ++refused;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refused, 8);
    EXPECT_LT(peak.grown_kb(), 128u * 1024) << "kB";
}

TEST(Thumbnail, DecodedPixelsShareOneBudget)
{
    PixelBudget budget(100);
    EXPECT_FALSE(budget.take(101)); // more than all of it fails at once
    auto first = budget.take(60);
    ASSERT_TRUE(first);
    std::vector<std::string> order;
    std::mutex m;
    auto note = [&](const char* what) {
        std::lock_guard lock(m);
        order.push_back(what);
    };
    std::jthread second([&] {
        auto lease = budget.take(60);
        EXPECT_TRUE(lease);
        note("second");
    });
    while (budget.waiting() == 0)
        std::this_thread::yield();
    note("first released");
    *first = PixelBudget::Lease();
    second.join();
    EXPECT_EQ(order, (std::vector<std::string> { "first released", "second" }));
    // Once every lease has gone, the whole budget is free again.
    EXPECT_TRUE(budget.take(100));
}

// Small files whose headers declare what makes a decoder allocate far more than the file holds,
// each decoded by eight threads at once: every one is refused or fails, and together they never
// take more memory than a few rows.
TEST(Thumbnail, HostileDeclaredSizesStayUnderTheirBound)
{
    const std::string interlaced = png_declaring(1, 1000000, true, 2);
    struct Case {
        const char* name;
        std::string bytes;
        ImageFormat format;
        bool decodes;
    } cases[] = {
        { "progressive JPEG declaring 13000 x 13000", jpeg_declaring(jpeg_bytes(16, 16, 3, true), 13000, 13000),
            ImageFormat::Jpeg, false },
        { "JPEG of a scan per component declaring 13000 x 13000",
            jpeg_declaring(jpeg_bytes(16, 16, 3, false, true), 13000, 13000), ImageFormat::Jpeg, false },
        { "interlaced PNG of 1 x 1000000", interlaced, ImageFormat::Png, false },
        { "icon holding that PNG", ico_of(interlaced), ImageFormat::Ico, false },
        { "PNG carrying compressed texts", png_with_text_bombs(12), ImageFormat::Png, true },
        { "lossless WebP declaring 13000 x 13000", trivial_lossless_webp(13000, 13000), ImageFormat::WebP, false },
        { "GIF frame declaring 23000 x 23000", gif_declaring_frame(23000, 23000), ImageFormat::Gif, false },
    };
    if (!qvtest::MemoryPeak())
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    for (const auto& c : cases) {
        ASSERT_LT(c.bytes.size(), 200000u) << c.name;
        qvtest::MemoryPeak peak;
        std::atomic<int> decoded { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                if (decode_image(c.bytes, c.format))
                    ++decoded;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(decoded, c.decodes ? 8 : 0) << c.name;
        EXPECT_LT(peak.grown_kb(), 64u * 1024) << c.name << " (kB)";
    }
}

// While the budget is nearly all taken, a decode whose own buffers would not fit beside what is
// left waits for them, not only for its pixels: the decoder's working memory is part of its share.
TEST(Thumbnail, DecodersTakeTheirWorkingMemoryFromTheBudget)
{
    auto lossy = [](std::uint32_t w, std::uint32_t h) {
        auto px = solid(w, h, 3, { 90, 90, 90 });
        std::uint8_t* enc = nullptr;
        std::size_t n
            = WebPEncodeRGB(px.data(), static_cast<int>(w), static_cast<int>(h), static_cast<int>(w * 3), 80, &enc);
        std::string out(reinterpret_cast<char*>(enc), n);
        WebPFree(enc);
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool waits;
    } cases[] = {
        { "baseline JPEG", jpeg_bytes(1024, 1024, 3, false), false },
        { "progressive JPEG", jpeg_bytes(1024, 1024, 3, true), true },
        { "progressive grey JPEG", jpeg_bytes(1024, 1024, 1, true), true },
        { "JPEG of a scan per component", jpeg_bytes(1024, 1024, 3, false, true), true },
        { "subsampled progressive JPEG", jpeg_bytes(1024, 1024, 3, true, false, true), true },
        { "lossy WebP", lossy(1024, 1024), false },
        { "lossless WebP", trivial_lossless_webp(1024, 1024), true },
        { "animated WebP", animated_webp(600, 600, { { 1, 2, 3 } }), true },
        { "PNG", rgb_png(1024, 1024), false },
        { "interlaced PNG", interlaced_png(1024, 1024, solid(1024, 1024, 3, { 7, 8, 9 })), false },
    };
    PixelBudget& budget = decoded_pixel_budget();
    for (const auto& c : cases) {
        auto held = budget.take(kMaxDecodedBytes - (4u << 20));
        ASSERT_TRUE(held);
        std::atomic<bool> done { false }, ok { false };
        std::jthread decode([&] {
            ok = decode_image_guess(c.bytes).has_value();
            done = true;
        });
        bool waited = false;
        while (!done && !waited) {
            waited = budget.waiting() > 0;
            std::this_thread::yield();
        }
        if (!waited)
            decode.join();
        EXPECT_EQ(waited, c.waits) << c.name;
        *held = PixelBudget::Lease();
        if (decode.joinable())
            decode.join();
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(Thumbnail, JpegScansAreBounded)
{
    const std::string progressive = jpeg_bytes(64, 64, 3, true);
    EXPECT_TRUE(decode_image(jpeg_with_scans_repeated(progressive, 50), ImageFormat::Jpeg));
    auto many = decode_image(jpeg_with_scans_repeated(progressive, kMaxJpegScans), ImageFormat::Jpeg);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message, "the JPEG image has more than 100 scans");
}

// A run-length coded BMP a few bytes long may declare a picture millions of pixels wide: its
// thumbnail costs the picture and the thumbnail, nothing for each pixel of its width beside.
TEST(Thumbnail, VeryWidePicturesCostTheirPixelsOnly)
{
    TempDir t;
    std::string dib = dib_header(4000000, 1, 8, 1);
    dib.replace(32, 4, le32(3));
    dib += std::string("\0\0\0\0"
                       "\0\0\xFF\0"
                       "\xFF\0\0\0",
               12)
        + std::string("\x02\x01\x00\x01", 4);
    qvtest::write_text(
        t / "wide.bmp", "BM" + le32(static_cast<std::uint32_t>(14 + dib.size())) + le32(0) + le32(14 + 40 + 12) + dib);
    qvtest::MemoryPeak peak;
    if (!peak)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    auto img = thumb(t / "wide.bmp", 64);
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 1u);
    // 12 MB of pixels, read twice over at most.
    EXPECT_LT(peak.grown_kb(), 40u * 1024);
}
