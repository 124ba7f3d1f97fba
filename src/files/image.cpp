#include "files/image.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <sys/mman.h>

namespace qv::files {

PixelBudget::Lease::Lease(Lease&& o) noexcept
    : m_budget(std::exchange(o.m_budget, nullptr))
    , m_bytes(std::exchange(o.m_bytes, 0))
{
}

PixelBudget::Lease& PixelBudget::Lease::operator=(Lease&& o) noexcept
{
    if (this != &o) {
        if (m_budget)
            m_budget->give_back(m_bytes);
        m_budget = std::exchange(o.m_budget, nullptr);
        m_bytes = std::exchange(o.m_bytes, 0);
    }
    return *this;
}

PixelBudget::Lease::~Lease()
{
    if (m_budget)
        m_budget->give_back(m_bytes);
}

Result<PixelBudget::Lease> PixelBudget::take(std::uint64_t bytes)
{
    if (bytes > m_capacity)
        return fail("the image is too large to decode");
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_freed.wait(lock, [&] { return m_capacity - m_used >= bytes; });
    --m_waiting;
    m_used += bytes;
    return Lease(this, bytes);
}

std::size_t PixelBudget::waiting()
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

void PixelBudget::give_back(std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
    }
    m_freed.notify_all();
}

PixelBudget& decoded_pixel_budget()
{
    static PixelBudget budget(kMaxDecodedBytes);
    return budget;
}

namespace {
    Result<void> check_budget(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel)
    {
        if (width == 0 || height == 0)
            return fail("the image has no pixels");
        // Overflow-safe: both sides are below 2^32, so the product fits in 64 bits before the
        // multiplication by the pixel size is checked.
        std::uint64_t pixels = width * height;
        if (pixels > kMaxDecodedBytes / bytes_per_pixel)
            return fail("the image is too large (" + std::to_string(width) + "x" + std::to_string(height)
                + " pixels) to decode");
        return {};
    }

    RgbImage blank(std::uint32_t w, std::uint32_t h)
    {
        return RgbImage { w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3) };
    }

    // What one decode holds of the budget, and the caller's allowance it also takes from.
    struct Share {
        PixelBudget::Lease lease;
        DecodeAllowance* allowance = nullptr;
    };

    // Takes the share of the decoded-pixel budget that bytes need, waiting while other decodes
    // hold too much of it; first from the caller's allowance, where there is one.
    Result<void> take_pixels(Share& share, std::uint64_t bytes)
    {
        if (share.allowance) {
            if (bytes > share.allowance->left)
                return fail("the pictures tried before took all that may be decoded for this file");
            share.allowance->left -= bytes;
        }
        auto taken = decoded_pixel_budget().take(bytes);
        if (!taken)
            return tl::unexpected(taken.error());
        share.lease = std::move(*taken);
        return {};
    }

    // Address space for a picture whose parts arrive out of order: pages nothing is written to
    // are never backed by memory, unlike a vector's, which are all cleared up front.
    struct Scratch {
        std::uint8_t* bytes = nullptr;
        std::size_t size = 0;

        static Scratch map(std::size_t size)
        {
            void* m = size
                ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                : MAP_FAILED;
            return m == MAP_FAILED ? Scratch {} : Scratch { static_cast<std::uint8_t*>(m), size };
        }
        // Moves the whole of it to the end of to, giving its pages back as they are copied, so that
        // the two together hold little more than one picture.
        void move_to(std::vector<std::uint8_t>& to)
        {
            constexpr std::size_t kStep = std::size_t(1) << 20; // whole pages
            to.reserve(to.size() + size);
            for (std::size_t at = 0; at < size; at += kStep) {
                std::size_t n = std::min(kStep, size - at);
                to.insert(to.end(), bytes + at, bytes + at + n);
                if (n == kStep)
                    ::madvise(bytes + at, n, MADV_DONTNEED);
            }
            unmap();
        }
        void unmap()
        {
            if (bytes)
                ::munmap(bytes, size);
            bytes = nullptr;
            size = 0;
        }
    };

    // ---- PNG (libpng) ----

    struct PngSource {
        std::string_view bytes;
        std::size_t pos = 0;
        char message[200] = "";
    };

    void png_read_mem(png_structp png, png_bytep out, png_size_t len)
    {
        auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
        if (src->bytes.size() - src->pos < len)
            png_error(png, "unexpected end of file");
        std::memcpy(out, src->bytes.data() + src->pos, len);
        src->pos += len;
    }

    void png_fail(png_structp png, png_const_charp msg)
    {
        auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
        std::snprintf(src->message, sizeof src->message, "%s", msg);
        png_longjmp(png, 1);
    }

    void png_warn(png_structp, png_const_charp) { }

    // Chunks libpng would keep in memory although no thumbnail uses them: texts (inflated from a
    // few bytes to megabytes each, a thousand of them), colour profiles, palettes of suggestions
    // and the like. They are passed over unread.
    constexpr png_byte kPngIgnored[] = "iCCP\0sPLT\0tEXt\0zTXt\0iTXt\0eXIf\0pCAL\0sCAL\0hIST";
    // What libpng holds beside the picture: two rows of the widest pixels it works with (8 bytes)
    // and its inflater.
    constexpr std::uint64_t kPngRowBytes = 2 * 8;
    constexpr std::uint64_t kPngWorking = 64 * 1024;

    // Plain C state only between setjmp and longjmp: whatever must outlive a libpng error lives
    // on the heap behind a pointer or belongs to the caller. Pixels are stored as their rows
    // arrive, never for the whole picture the header declares up front: a small file that
    // declares a huge picture and ends early costs only what it held.
    bool png_decode(PngSource& src, RgbImage& out, Share& share, std::string& err)
    {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_fail, png_warn);
        if (!png) {
            err = "out of memory";
            return false;
        }
        png_infop info = png_create_info_struct(png);
        if (!info) {
            png_destroy_read_struct(&png, nullptr, nullptr);
            err = "out of memory";
            return false;
        }
        // Volatile: it changes after setjmp, and the jump back must see its last value.
        Scratch* volatile scratch = nullptr;
        if (setjmp(png_jmpbuf(png))) {
            if (scratch) {
                scratch->unmap();
                delete scratch;
            }
            png_destroy_read_struct(&png, &info, nullptr);
            err = src.message;
            return false;
        }
        png_set_read_fn(png, &src, png_read_mem);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPngIgnored, sizeof kPngIgnored / 5);
        png_read_info(png, info);
        png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        int depth = png_get_bit_depth(png, info);
        int channels = png_get_channels(png, info);
        int type = png_get_color_type(png, info);
        if (type == PNG_COLOR_TYPE_PALETTE)
            channels = 3;
        std::uint64_t pixel_bytes = static_cast<std::uint64_t>(channels) * (depth == 16 ? 2 : 1);
        if (auto b = check_budget(w, h, std::max<std::uint64_t>(pixel_bytes, 3)); !b) {
            png_destroy_read_struct(&png, &info, nullptr);
            err = b.error().message;
            return false;
        }
        png_set_strip_16(png);
        png_set_packing(png);
        if (type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        // Alpha is dropped, never blended: a transparent pixel keeps the colour it stores. A
        // palette with transparent entries (tRNS) gains alpha when it is expanded; that goes too.
        if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_strip_alpha(png);
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const std::size_t stride = static_cast<std::size_t>(w) * 3;
        if (png_get_rowbytes(png, info) != stride)
            png_error(png, "unexpected pixel layout");
        if (auto t = take_pixels(share, static_cast<std::uint64_t>(stride) * h + kPngRowBytes * w + kPngWorking); !t) {
            png_destroy_read_struct(&png, &info, nullptr);
            err = t.error().message;
            return false;
        }
        out.width = w;
        out.height = h;
        out.pixels.clear();
        out.pixels.reserve(stride * h);
        if (passes == 1) {
            for (png_uint_32 y = 0; y < h; ++y) {
                out.pixels.resize(out.pixels.size() + stride);
                png_read_row(png, out.pixels.data() + static_cast<std::size_t>(y) * stride, nullptr);
            }
        } else {
            // Each pass adds pixels to rows all over the picture, which libpng writes in place
            // (a row outside the pass is left alone): the passes go to a scratch picture, moved
            // into the result after the last.
            Scratch mapped = Scratch::map(stride * h);
            if (!mapped.bytes)
                png_error(png, "out of memory");
            scratch = new Scratch(mapped);
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < h; ++y)
                    png_read_row(png, scratch->bytes + static_cast<std::size_t>(y) * stride, nullptr);
        }
        png_read_end(png, nullptr);
        if (Scratch* done = scratch) {
            scratch = nullptr;
            done->move_to(out.pixels);
            delete done;
        }
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }

    Result<Picture> decode_png(std::string_view bytes, Share& share)
    {
        PngSource src { bytes };
        RgbImage out;
        std::string err;
        if (!png_decode(src, out, share, err))
            return fail(err.empty() ? "not a PNG image" : err);
        return out;
    }

    // ---- JPEG (libjpeg-turbo) ----

    struct JpegError {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
        char message[JMSG_LENGTH_MAX];
    };

    // Room beside the counted share for libjpeg's tables and small buffers.
    constexpr std::uint64_t kJpegSlack = 4u << 20;

    void jpeg_fail(j_common_ptr cinfo)
    {
        auto* e = reinterpret_cast<JpegError*>(cinfo->err);
        (*cinfo->err->format_message)(cinfo, e->message);
        std::longjmp(e->jump, 1);
    }

    void jpeg_quiet(j_common_ptr, int) { }

    // Called as the decoder goes through the data: a file with more scans than any encoder
    // writes is refused before its scans cost more time.
    void jpeg_count_scans(j_common_ptr cinfo)
    {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number <= kMaxJpegScans)
            return;
        auto* e = reinterpret_cast<JpegError*>(cinfo->err);
        std::snprintf(e->message, sizeof e->message, "the JPEG image has more than %d scans", kMaxJpegScans);
        std::longjmp(e->jump, 1);
    }

    // What libjpeg will hold for a picture whose header it has read: a file of several scans
    // (progressive, or one component a scan) keeps every coefficient of the whole picture until
    // its last scan, 128 bytes per 8 x 8 block of each component; the rest is a few rows of the
    // widest components.
    std::uint64_t jpeg_working_bytes(const jpeg_decompress_struct& cinfo)
    {
        std::uint64_t bytes = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.num_components * 64;
        if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components)
            return bytes;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            auto round_up = [](std::uint64_t n, std::uint64_t m) { return m ? (n + m - 1) / m * m : n; };
            bytes += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor))
                * round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) * sizeof(JBLOCK);
        }
        return bytes;
    }

    bool jpeg_decode(std::string_view bytes, std::uint32_t side, Decoded& out, Share& share, std::string& err)
    {
        jpeg_decompress_struct cinfo;
        JpegError jerr;
        cinfo.err = jpeg_std_error(&jerr.mgr);
        jerr.mgr.error_exit = jpeg_fail;
        jerr.mgr.emit_message = jpeg_quiet;
        jerr.message[0] = 0;
        std::vector<std::uint8_t>* volatile row = nullptr;
        jpeg_create_decompress(&cinfo);
        if (setjmp(jerr.jump)) {
            delete row;
            jpeg_destroy_decompress(&cinfo);
            err = jerr.message;
            return false;
        }
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        std::uint32_t w = cinfo.image_width, h = cinfo.image_height;
        if (auto b = check_budget(w, h, std::max(3, cinfo.num_components)); !b) {
            jpeg_destroy_decompress(&cinfo);
            err = b.error().message;
            return false;
        }
        bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
        // A thumbnail far smaller than the photo lets the decoder skip most of the work: the
        // DCT is scaled down by up to 8 while both sides stay at least the thumbnail's.
        if (side != 0) {
            auto [tw, th] = fit_within(w, h, side);
            unsigned denom = 8;
            while (denom > 1 && ((w + denom - 1) / denom < tw || (h + denom - 1) / denom < th))
                denom /= 2;
            cinfo.scale_num = 1;
            cinfo.scale_denom = denom;
        }
        jpeg_calc_output_dimensions(&cinfo);
        std::uint32_t ow = cinfo.output_width, oh = cinfo.output_height;
        // The decoder's own share is taken with the picture's, before it allocates; libjpeg is
        // held to it too, and refuses a file that would need more.
        const std::uint64_t working = jpeg_working_bytes(cinfo);
        if (auto t = take_pixels(share, working + static_cast<std::uint64_t>(ow) * oh * 3); !t) {
            jpeg_destroy_decompress(&cinfo);
            err = t.error().message;
            return false;
        }
        cinfo.mem->max_memory_to_use = static_cast<long>(working + kJpegSlack);
        jpeg_progress_mgr progress {};
        progress.progress_monitor = jpeg_count_scans;
        cinfo.progress = &progress;
        jpeg_start_decompress(&cinfo);
        int comps = cinfo.output_components;
        out.image = blank(ow, oh);
        out.full_width = w;
        out.full_height = h;
        row = new std::vector<std::uint8_t>(static_cast<std::size_t>(ow) * comps);
        while (cinfo.output_scanline < oh) {
            std::uint32_t y = cinfo.output_scanline;
            JSAMPROW rp = row->data();
            jpeg_read_scanlines(&cinfo, &rp, 1);
            std::uint8_t* dst = out.image.pixels.data() + static_cast<std::size_t>(y) * ow * 3;
            if (comps == 3) {
                std::memcpy(dst, row->data(), static_cast<std::size_t>(ow) * 3);
            } else if (comps == 4) {
                // Adobe writes CMYK inverted; each channel times K gives RGB.
                for (std::uint32_t x = 0; x < ow; ++x) {
                    const std::uint8_t* s = row->data() + x * 4;
                    unsigned k = s[3];
                    dst[x * 3] = static_cast<std::uint8_t>(s[0] * k / 255);
                    dst[x * 3 + 1] = static_cast<std::uint8_t>(s[1] * k / 255);
                    dst[x * 3 + 2] = static_cast<std::uint8_t>(s[2] * k / 255);
                }
            } else {
                for (std::uint32_t x = 0; x < ow; ++x)
                    dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = (*row)[x];
            }
        }
        jpeg_finish_decompress(&cinfo);
        delete row;
        jpeg_destroy_decompress(&cinfo);
        return true;
    }

    Result<Decoded> decode_jpeg(std::string_view bytes, std::uint32_t side, Share& share)
    {
        Decoded out;
        std::string err;
        if (!jpeg_decode(bytes, side, out, share, err))
            return fail(err.empty() ? "not a JPEG image" : err);
        out.lease = std::move(share.lease);
        return out;
    }

    // ---- GIF (giflib), first frame ----

    struct GifSource {
        std::string_view bytes;
        std::size_t pos = 0;
    };

    int gif_read_mem(GifFileType* gif, GifByteType* out, int len)
    {
        auto* src = static_cast<GifSource*>(gif->UserData);
        auto n = std::min<std::size_t>(static_cast<std::size_t>(len), src->bytes.size() - src->pos);
        std::memcpy(out, src->bytes.data() + src->pos, n);
        src->pos += n;
        return static_cast<int>(n);
    }

    Result<Picture> decode_gif(std::string_view bytes, Share& share)
    {
        GifSource src { bytes };
        int error = 0;
        GifFileType* gif = DGifOpen(&src, gif_read_mem, &error);
        if (!gif)
            return fail(GifErrorString(error) ? GifErrorString(error) : "not a GIF image");
        struct Closer {
            GifFileType* g;
            ~Closer()
            {
                int e = 0;
                DGifCloseFile(g, &e);
            }
        } closer { gif };
        auto gif_error = [&]() -> Error {
            const char* t = GifErrorString(gif->Error);
            return Error(t ? t : "damaged GIF image");
        };
        std::uint32_t sw = static_cast<std::uint32_t>(std::max(0, gif->SWidth));
        std::uint32_t sh = static_cast<std::uint32_t>(std::max(0, gif->SHeight));
        TRYV(check_budget(sw, sh, 3));
        int transparent = -1;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR)
                return tl::unexpected(gif_error());
            if (type == TERMINATE_RECORD_TYPE)
                return fail("the GIF image holds no picture");
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
                    return tl::unexpected(gif_error());
                while (ext) {
                    if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1))
                        transparent = ext[4];
                    if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
                        return tl::unexpected(gif_error());
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE)
                continue;
            if (DGifGetImageDesc(gif) == GIF_ERROR)
                return tl::unexpected(gif_error());
            const GifImageDesc& d = gif->Image;
            if (d.Width <= 0 || d.Height <= 0)
                return fail("the GIF image has no pixels");
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            if (!map)
                return fail("the GIF image has no colour table");
            // The first frame on the logical screen, each row put there as it is read; the rest
            // of the screen stays black (it is transparent, and alpha is dropped). The frame's
            // own size costs nothing but time while its rows come: a row that is not in the file
            // ends the decode.
            TRYV(take_pixels(share, static_cast<std::uint64_t>(sw) * sh * 3 + static_cast<std::uint64_t>(d.Width)));
            Scratch screen = Scratch::map(static_cast<std::size_t>(sw) * sh * 3);
            if (!screen.bytes)
                return fail("out of memory");
            struct Unmap {
                Scratch& s;
                ~Unmap() { s.unmap(); }
            } unmap { screen };
            std::vector<GifPixelType> row(static_cast<std::size_t>(d.Width));
            (void)transparent; // a transparent index keeps its palette colour
            auto read_row = [&](int y) -> Result<void> {
                if (DGifGetLine(gif, row.data(), d.Width) == GIF_ERROR)
                    return tl::unexpected(gif_error());
                long oy = static_cast<long>(d.Top) + y;
                if (oy < 0 || oy >= static_cast<long>(sh))
                    return {};
                for (int x = 0; x < d.Width; ++x) {
                    long ox = static_cast<long>(d.Left) + x;
                    if (ox < 0 || ox >= static_cast<long>(sw))
                        continue;
                    int idx = row[static_cast<std::size_t>(x)];
                    if (idx >= map->ColorCount)
                        continue;
                    const GifColorType& c = map->Colors[idx];
                    std::uint8_t* p
                        = screen.bytes + (static_cast<std::size_t>(oy) * sw + static_cast<std::size_t>(ox)) * 3;
                    p[0] = c.Red;
                    p[1] = c.Green;
                    p[2] = c.Blue;
                }
                return {};
            };
            // Rows are read only while one can still land on the screen: a frame may declare far
            // more rows than the screen has, and each would cost its whole width in decoding.
            // Interlaced rows come in passes that each start again from the top, so only the
            // passes after the last one still reaching the screen are left unread.
            const long visible = static_cast<long>(sh) - d.Top;
            if (d.Interlace) {
                static const int start[] = { 0, 4, 2, 1 }, step[] = { 8, 8, 4, 2 };
                int last_pass = -1;
                for (int pass = 0; pass < 4; ++pass)
                    if (start[pass] < visible && start[pass] < d.Height)
                        last_pass = pass;
                for (int pass = 0; pass <= last_pass; ++pass)
                    for (int y = start[pass]; y < d.Height && (pass < last_pass || y < visible); y += step[pass])
                        TRYV(read_row(y));
            } else {
                for (int y = 0; y < d.Height && y < visible; ++y)
                    TRYV(read_row(y));
            }
            RgbImage out { sw, sh, {} };
            screen.move_to(out.pixels);
            return out;
        }
    }

    // ---- WebP (libwebp) ----

    // The first frame of an animation, as the animation shows it.
    Result<Picture> decode_webp_animation(std::string_view bytes, std::uint32_t w, std::uint32_t h)
    {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options))
            return fail("the WebP decoder cannot start");
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        WebPData data { reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() };
        std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(
            WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
        WebPAnimInfo info;
        if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != w || info.canvas_height != h)
            return fail("the WebP image is damaged");
        std::uint8_t* rgba = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &rgba, &timestamp) || !rgba)
            return fail("the WebP image is damaged");
        RgbImage out = blank(w, h);
        const std::size_t n = static_cast<std::size_t>(w) * h;
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(out.pixels.data() + i * 3, rgba + i * 4, 3);
        return out;
    }

    // What libwebp holds for each pixel of a picture besides the RGB handed back: a lossless
    // picture is decoded whole as 4-byte pixels before any row comes out (its codes may refer to
    // any earlier pixel); a lossy one with alpha keeps the whole alpha plane, and the alpha's own
    // lossless decoder may keep 4 bytes a pixel more. Lossy pictures without alpha keep rows only.
    std::uint64_t webp_bytes_per_pixel(const WebPBitstreamFeatures& f)
    {
        if (f.format == 1 && !f.has_alpha)
            return 0;
        return f.format == 2 ? 4 : 5;
    }
    // The rows libwebp keeps for filtering, caches and transforms, per pixel of width.
    constexpr std::uint64_t kWebPRowBytes = 128;

    Result<Picture> decode_webp(std::string_view bytes, Share& share)
    {
        auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
            return fail("not a WebP image");
        const auto w = static_cast<std::uint32_t>(features.width), h = static_cast<std::uint32_t>(features.height);
        if (features.has_animation) {
            // The animation decoder keeps two RGBA canvases besides the picture handed back, and
            // decodes each frame (at most the canvas) as a still picture of any kind would.
            features.format = 0;
            const std::uint64_t per_pixel = 8 + 3 + webp_bytes_per_pixel(features);
            TRYV(check_budget(w, h, per_pixel));
            TRYV(take_pixels(share, static_cast<std::uint64_t>(w) * h * per_pixel + kWebPRowBytes * w));
            return decode_webp_animation(bytes, w, h);
        }
        const std::uint64_t per_pixel = 3 + webp_bytes_per_pixel(features);
        TRYV(check_budget(w, h, per_pixel));
        TRYV(take_pixels(share, static_cast<std::uint64_t>(w) * h * per_pixel + kWebPRowBytes * w));
        RgbImage out = blank(w, h);
        // Decoding straight to RGB drops alpha without blending.
        if (!WebPDecodeRGBInto(
                data, bytes.size(), out.pixels.data(), out.pixels.size(), static_cast<int>(out.width * 3)))
            return fail("the WebP image is damaged");
        return out;
    }

    // ---- BMP and ICO (our own) ----

    std::uint32_t rd32(std::string_view b, std::size_t at)
    {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]))
            | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8
            | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
    }
    std::uint16_t rd16(std::string_view b, std::size_t at)
    {
        return static_cast<std::uint16_t>(
            static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    }

    // One channel of a bit-field pixel scaled to 8 bits.
    struct Field {
        std::uint32_t mask = 0;
        int shift = 0;
        int bits = 0;
        explicit Field(std::uint32_t m = 0)
            : mask(m)
        {
            if (!m)
                return;
            while (!((m >> shift) & 1))
                ++shift;
            while (shift + bits < 32 && ((m >> (shift + bits)) & 1))
                ++bits;
        }
        std::uint8_t get(std::uint32_t px) const
        {
            if (!mask)
                return 0;
            std::uint32_t v = (px & mask) >> shift;
            std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
            return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) * 255 / max);
        }
    };

    // A device-independent bitmap: header at dib, pixels at data_at (or right after the
    // palette when data_at is 0). In an icon the height counts the colour and the mask rows.
    // Run-length coded pixels (RLE8, or RLE4 with bpp 4) of a bottom-up bitmap into out, whose
    // pixels start black: runs, absolute stretches, line ends, jumps and the end mark. Pixels a
    // jump passes over, or the data never reach, stay black; pixels beyond the edges are dropped
    // without being visited, so no file costs more work than its own length and the picture.
    void decode_rle(std::string_view data, unsigned bpp, const std::vector<std::uint8_t>& palette, RgbImage& out)
    {
        const auto* d = reinterpret_cast<const unsigned char*>(data.data());
        const std::size_t n = data.size();
        std::uint64_t x = 0, y = 0; // y counts rows from the bottom
        // Count pixels from x on, the k-th of them index(k); x moves past all of them.
        auto put = [&](unsigned count, auto index) {
            if (y < out.height && x < out.width) {
                std::uint64_t visible = std::min<std::uint64_t>(count, out.width - x);
                std::uint8_t* p = out.pixels.data() + ((out.height - 1 - y) * out.width + x) * 3;
                for (unsigned k = 0; k < visible; ++k, p += 3) {
                    unsigned idx = index(k);
                    if (idx * 3 + 2 < palette.size())
                        std::memcpy(p, palette.data() + idx * 3, 3);
                }
            }
            x += count;
        };
        std::size_t i = 0;
        while (i + 1 < n && y < out.height) {
            unsigned count = d[i], value = d[i + 1];
            i += 2;
            if (count > 0) {
                // A run: one index (RLE8), or two alternating ones (RLE4).
                put(count, [&](unsigned k) { return bpp == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 0xF); });
            } else if (value == 0) {
                x = 0;
                ++y;
            } else if (value == 1) {
                return;
            } else if (value == 2) {
                if (i + 1 >= n)
                    return;
                x += d[i];
                y += d[i + 1];
                i += 2;
            } else {
                // Absolute: value indexes follow, padded to whole 16-bit words.
                std::size_t bytes = bpp == 8 ? value : (value + 1) / 2;
                if (n - i < bytes)
                    return; // the data end inside the stretch
                const unsigned char* at = d + i;
                put(value,
                    [&](unsigned k) { return bpp == 8 ? at[k] : (k % 2 == 0 ? at[k / 2] >> 4 : at[k / 2] & 0xF); });
                i += bytes + (bytes & 1);
            }
        }
    }

    Result<Picture> decode_dib(std::string_view b, std::size_t dib, std::size_t data_at, bool icon, Share& share)
    {
        if (b.size() < dib + 12)
            return fail("the BMP image is truncated");
        std::uint32_t hsize = rd32(b, dib);
        std::int64_t width, height;
        unsigned bpp;
        std::uint32_t compression = 0, colours = 0;
        std::size_t palette_entry = 4;
        if (hsize == 12) {
            width = rd16(b, dib + 4);
            height = static_cast<std::int16_t>(rd16(b, dib + 6));
            bpp = rd16(b, dib + 10);
            palette_entry = 3;
        } else if (hsize >= 40 && b.size() >= dib + hsize) {
            width = static_cast<std::int32_t>(rd32(b, dib + 4));
            height = static_cast<std::int32_t>(rd32(b, dib + 8));
            bpp = rd16(b, dib + 14);
            compression = rd32(b, dib + 16);
            colours = rd32(b, dib + 32);
        } else {
            return fail("unsupported BMP header");
        }
        bool top_down = height < 0;
        if (top_down)
            height = -height;
        if (icon)
            height /= 2;
        if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            return fail("the BMP image has no pixels");
        TRYV(check_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), bpp > 24 ? 4 : 3));

        Field fr, fg, fb;
        if (compression == 3 || compression == 6) { // bit fields
            std::size_t at = hsize >= 52 ? dib + 40 : dib + hsize;
            if (hsize == 40)
                at = dib + 40;
            if (b.size() < at + 12)
                return fail("the BMP image is truncated");
            fr = Field(rd32(b, at));
            fg = Field(rd32(b, at + 4));
            fb = Field(rd32(b, at + 8));
            if (hsize == 40)
                hsize += (compression == 6 ? 16 : 12);
        } else if ((compression == 1 && bpp == 8) || (compression == 2 && bpp == 4)) {
            if (top_down)
                return fail("the BMP image is damaged"); // coded pictures are stored bottom-up
        } else if (compression != 0) {
            return fail("unsupported BMP compression");
        } else if (bpp == 16) {
            fr = Field(0x7C00);
            fg = Field(0x03E0);
            fb = Field(0x001F);
        } else if (bpp == 32) {
            fr = Field(0x00FF0000);
            fg = Field(0x0000FF00);
            fb = Field(0x000000FF);
        }
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            return fail("unsupported BMP bit depth");

        std::vector<std::uint8_t> palette;
        std::size_t pal_at = dib + hsize;
        if (bpp <= 8) {
            std::size_t n = colours && colours <= (1u << bpp) ? colours : (1u << bpp);
            if (b.size() < pal_at + n * palette_entry)
                return fail("the BMP image is truncated");
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t p = pal_at + i * palette_entry;
                palette.push_back(static_cast<std::uint8_t>(b[p + 2]));
                palette.push_back(static_cast<std::uint8_t>(b[p + 1]));
                palette.push_back(static_cast<std::uint8_t>(b[p]));
            }
            pal_at += n * palette_entry;
        }
        std::size_t pixels_at = data_at ? data_at : pal_at;
        auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
        if (compression == 1 || compression == 2) {
            if (pixels_at > b.size())
                return fail("the BMP image is truncated");
            TRYV(take_pixels(share, w * h * 3));
            RgbImage out = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
            decode_rle(b.substr(pixels_at), bpp, palette, out);
            return out;
        }
        std::uint64_t stride = (w * bpp + 31) / 32 * 4;
        if (pixels_at > b.size() || (b.size() - pixels_at) / stride < h)
            return fail("the BMP image is truncated");

        TRYV(take_pixels(share, w * h * 3));
        RgbImage out = blank(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
        for (std::uint64_t row = 0; row < h; ++row) {
            const auto* src = reinterpret_cast<const unsigned char*>(b.data()) + pixels_at + row * stride;
            std::uint64_t y = top_down ? row : h - 1 - row;
            std::uint8_t* dst = out.pixels.data() + y * w * 3;
            for (std::uint64_t x = 0; x < w; ++x) {
                std::uint8_t* p = dst + x * 3;
                if (bpp <= 8) {
                    unsigned idx;
                    if (bpp == 8)
                        idx = src[x];
                    else if (bpp == 4)
                        idx = (src[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                    else
                        idx = (src[x / 8] >> (7 - x % 8)) & 1;
                    if (idx * 3 + 2 < palette.size()) {
                        p[0] = palette[idx * 3];
                        p[1] = palette[idx * 3 + 1];
                        p[2] = palette[idx * 3 + 2];
                    }
                } else if (bpp == 24) {
                    p[0] = src[x * 3 + 2];
                    p[1] = src[x * 3 + 1];
                    p[2] = src[x * 3];
                } else {
                    std::uint32_t px = bpp == 16 ? static_cast<std::uint32_t>(src[x * 2] | src[x * 2 + 1] << 8)
                                                 : static_cast<std::uint32_t>(src[x * 4]) | src[x * 4 + 1] << 8
                            | src[x * 4 + 2] << 16 | static_cast<std::uint32_t>(src[x * 4 + 3]) << 24;
                    p[0] = fr.get(px);
                    p[1] = fg.get(px);
                    p[2] = fb.get(px);
                }
            }
        }
        return out;
    }

    Result<Picture> decode_bmp(std::string_view b, Share& share)
    {
        if (b.size() < 26 || b.substr(0, 2) != "BM")
            return fail("not a BMP image");
        return decode_dib(b, 14, rd32(b, 10), false, share);
    }

    Result<Picture> decode_ico(std::string_view b, Share& share)
    {
        if (b.size() < 6 || rd16(b, 0) != 0 || (rd16(b, 2) != 1 && rd16(b, 2) != 2))
            return fail("not an ICO image");
        std::size_t count = rd16(b, 4);
        if (count == 0 || b.size() < 6 + count * 16)
            return fail("the ICO image holds no picture");
        // The largest picture of the icon, then the deepest.
        std::size_t best = 0;
        std::uint64_t best_area = 0;
        unsigned best_bpp = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t e = 6 + i * 16;
            std::uint64_t w = static_cast<unsigned char>(b[e]), h = static_cast<unsigned char>(b[e + 1]);
            if (w == 0)
                w = 256;
            if (h == 0)
                h = 256;
            unsigned bpp = rd16(b, e + 6);
            if (w * h > best_area || (w * h == best_area && bpp > best_bpp)) {
                best = e;
                best_area = w * h;
                best_bpp = bpp;
            }
        }
        std::uint32_t size = rd32(b, best + 8), offset = rd32(b, best + 12);
        if (offset > b.size() || size > b.size() - offset)
            return fail("the ICO image is truncated");
        std::string_view data = b.substr(offset, size);
        if (data.size() >= 8 && data.substr(0, 8) == "\x89PNG\r\n\x1a\n")
            return decode_png(data, share);
        return decode_dib(data, 0, 0, true, share);
    }
}

std::optional<ImageFormat> format_from_extension(std::string_view ext)
{
    std::string e(ext);
    for (auto& c : e)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    if (e == "png" || e == "apng")
        return ImageFormat::Png;
    if (e == "jpg" || e == "jpeg" || e == "jfif")
        return ImageFormat::Jpeg;
    if (e == "gif")
        return ImageFormat::Gif;
    if (e == "webp")
        return ImageFormat::WebP;
    if (e == "bmp")
        return ImageFormat::Bmp;
    if (e == "ico")
        return ImageFormat::Ico;
    return std::nullopt;
}

std::optional<ImageFormat> format_from_bytes(std::string_view b)
{
    if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n")
        return ImageFormat::Png;
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF")
        return ImageFormat::Jpeg;
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        return ImageFormat::Gif;
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
        return ImageFormat::WebP;
    if (b.size() >= 2 && b.substr(0, 2) == "BM")
        return ImageFormat::Bmp;
    if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4))
        return ImageFormat::Ico;
    return std::nullopt;
}

Result<Decoded> decode_image(std::string_view bytes, ImageFormat format, std::uint32_t side, DecodeAllowance* allowance)
{
    Share share { {}, allowance };
    if (format == ImageFormat::Jpeg)
        return decode_jpeg(bytes, side, share);
    Result<Picture> p = fail("unsupported image format");
    switch (format) {
    case ImageFormat::Png:
        p = decode_png(bytes, share);
        break;
    case ImageFormat::Gif:
        p = decode_gif(bytes, share);
        break;
    case ImageFormat::WebP:
        p = decode_webp(bytes, share);
        break;
    case ImageFormat::Bmp:
        p = decode_bmp(bytes, share);
        break;
    case ImageFormat::Ico:
        p = decode_ico(bytes, share);
        break;
    case ImageFormat::Jpeg:
        break;
    }
    if (!p)
        return tl::unexpected(p.error());
    Decoded d;
    d.full_width = p->width;
    d.full_height = p->height;
    d.image = std::move(*p);
    d.lease = std::move(share.lease);
    return d;
}

Result<Decoded> decode_image_guess(std::string_view bytes, std::uint32_t side, DecodeAllowance* allowance)
{
    auto f = format_from_bytes(bytes);
    if (!f)
        return fail("the image format could not be determined");
    return decode_image(bytes, *f, side, allowance);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t side)
{
    double ratio = std::min(static_cast<double>(side) / w, static_cast<double>(side) / h);
    auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(w * ratio)));
    auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(h * ratio)));
    return { nw, nh };
}

RgbImage resize_area(const RgbImage& src, std::uint32_t width, std::uint32_t height)
{
    if (src.width == width && src.height == height)
        return src;
    RgbImage out = blank(width, height);
    // Each output pixel averages the whole source pixels its area covers (at least one).
    std::vector<std::uint32_t> x0(width), x1(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        x0[x] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * src.width / width);
        x1[x] = std::max(x0[x] + 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(x + 1) * src.width / width));
    }
    // Sums for the output row, never for the source's: a picture's declared width may be far
    // beyond any thumbnail's.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        auto y0 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * src.height / height);
        auto y1 = std::max(y0 + 1, static_cast<std::uint32_t>(static_cast<std::uint64_t>(y + 1) * src.height / height));
        std::fill(sums.begin(), sums.end(), 0);
        for (std::uint32_t sy = y0; sy < y1; ++sy) {
            const std::uint8_t* row = src.pixels.data() + static_cast<std::size_t>(sy) * src.width * 3;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint64_t* sum = sums.data() + static_cast<std::size_t>(x) * 3;
                for (std::uint32_t sx = x0[x]; sx < x1[x]; ++sx) {
                    const std::uint8_t* p = row + static_cast<std::size_t>(sx) * 3;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
        }
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * 3;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint64_t n = static_cast<std::uint64_t>(x1[x] - x0[x]) * (y1 - y0);
            for (std::size_t c = 0; c < 3; ++c)
                dst[x * 3 + c] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x) * 3 + c] + n / 2) / n);
        }
    }
    return out;
}

namespace {
    bool jpeg_encode(const RgbImage& img, unsigned char** buf, unsigned long* size, std::string& err)
    {
        jpeg_compress_struct cinfo;
        JpegError jerr;
        cinfo.err = jpeg_std_error(&jerr.mgr);
        jerr.mgr.error_exit = jpeg_fail;
        jerr.mgr.emit_message = jpeg_quiet;
        jerr.message[0] = 0;
        jpeg_create_compress(&cinfo);
        if (setjmp(jerr.jump)) {
            jpeg_destroy_compress(&cinfo);
            err = jerr.message;
            return false;
        }
        jpeg_mem_dest(&cinfo, buf, size);
        cinfo.image_width = img.width;
        cinfo.image_height = img.height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // Quality 75 scales each example table value v to (v + 1) / 2, clamped to 1..255.
        jpeg_set_quality(&cinfo, 75, TRUE);
        for (int c = 0; c < 3; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 0;
        cinfo.X_density = 1;
        cinfo.Y_density = 1;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(
                img.pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) * img.width * 3);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        return true;
    }
}

Result<std::string> encode_jpeg_q75(const RgbImage& img)
{
    if (img.width == 0 || img.height == 0 || img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * 3)
        return fail("the picture has no pixels");
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    std::string err;
    bool ok = jpeg_encode(img, &buf, &size, err);
    std::string out;
    if (ok)
        out.assign(reinterpret_cast<const char*>(buf), size);
    std::free(buf);
    if (!ok)
        return fail(err.empty() ? "encoding failed" : err);
    return out;
}

} // namespace qv::files
