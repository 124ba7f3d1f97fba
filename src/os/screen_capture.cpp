#include "os/screen_capture.hpp"

#include "core/text.hpp"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <png.h>

namespace qv::os {

namespace {

    std::optional<std::int64_t> read_i64(const std::string& piece)
    {
        if (piece.empty())
            return std::nullopt;
        std::size_t i = 0;
        bool neg = false;
        if (piece[0] == '+' || piece[0] == '-') {
            neg = piece[0] == '-';
            i = 1;
        }
        if (i == piece.size())
            return std::nullopt;
        unsigned __int128 v = 0;
        for (; i < piece.size(); ++i) {
            if (piece[i] < '0' || piece[i] > '9')
                return std::nullopt;
            v = v * 10 + static_cast<unsigned>(piece[i] - '0');
            if (v > static_cast<unsigned __int128>(INT64_MAX) + 1)
                return std::nullopt;
        }
        if (!neg && v > static_cast<unsigned __int128>(INT64_MAX))
            return std::nullopt;
        return neg ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v);
    }

    std::vector<std::string> split(const std::string& s, char sep)
    {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (;;) {
            auto at = s.find(sep, start);
            out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos)
                return out;
            start = at + 1;
        }
    }

    struct DisplayCloser {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    struct ImageDestroyer {
        void operator()(XImage* i) const { XDestroyImage(i); }
    };
    using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

    Result<std::vector<MonitorRect>> real_monitors(Display* dpy)
    {
        Window root = DefaultRootWindow(dpy);
        int event_base = 0, error_base = 0;
        std::vector<MonitorRect> out;
        if (XRRQueryExtension(dpy, &event_base, &error_base)) {
            int n = 0;
            XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n);
            for (int i = 0; info && i < n; ++i) {
                MonitorRect m;
                if (info[i].name != None) {
                    if (char* name = XGetAtomName(dpy, info[i].name)) {
                        m.name = name;
                        XFree(name);
                    }
                }
                if (m.name.empty())
                    m.name = "Unknown Monitor " + std::to_string(i + 1);
                m.x = info[i].x;
                m.y = info[i].y;
                m.width = static_cast<std::uint32_t>(std::max(info[i].width, 0));
                m.height = static_cast<std::uint32_t>(std::max(info[i].height, 0));
                m.primary = info[i].primary;
                out.push_back(std::move(m));
            }
            if (info)
                XRRFreeMonitors(info);
        }
        if (out.empty()) {
            // Without RandR monitors the whole screen is the one display.
            XWindowAttributes attrs;
            if (XGetWindowAttributes(dpy, root, &attrs) && attrs.width > 0 && attrs.height > 0)
                out.push_back(MonitorRect { "the screen", 0, 0, static_cast<std::uint32_t>(attrs.width),
                    static_cast<std::uint32_t>(attrs.height), true });
        }
        return out;
    }

    int shift_of(unsigned long mask)
    {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    }

    std::uint8_t scale_channel(unsigned long pixel, unsigned long mask)
    {
        if (!mask)
            return 0;
        auto v = (pixel & mask) >> shift_of(mask);
        auto max = mask >> shift_of(mask);
        return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
    }

    void png_write_to_string(png_structp png, png_bytep data, png_size_t len)
    {
        auto* out = static_cast<std::string*>(png_get_io_ptr(png));
        out->append(reinterpret_cast<const char*>(data), len);
    }

    void png_flush_nothing(png_structp) { }

    struct PngError {
        char text[256] = {};
    };

    void png_on_error(png_structp png, png_const_charp msg)
    {
        auto* err = static_cast<PngError*>(png_get_error_ptr(png));
        std::snprintf(err->text, sizeof err->text, "%s", msg ? msg : "unknown error");
        png_longjmp(png, 1);
    }

    void png_on_warning(png_structp, png_const_charp) { }

    // No C++ object with a destructor may live in this frame across setjmp.
    bool encode_png_raw(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::string* out,
        PngError* err)
    {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, png_on_error, png_on_warning);
        if (!png) {
            std::snprintf(err->text, sizeof err->text, "out of memory");
            return false;
        }
        png_infop info = png_create_info_struct(png);
        if (!info) {
            png_destroy_write_struct(&png, nullptr);
            std::snprintf(err->text, sizeof err->text, "out of memory");
            return false;
        }
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            return false;
        }
        png_set_write_fn(png, out, png_write_to_string, png_flush_nothing);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
            PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 1); // speed before size
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * width * 4));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return true;
    }

} // namespace

std::optional<std::vector<MonitorRect>> test_monitor_layout()
{
    const char* raw = std::getenv("TBX_MONITORS");
    if (!raw)
        return std::nullopt;
    std::vector<MonitorRect> out;
    int k = 0;
    for (const auto& entry_raw : split(raw, ';')) {
        auto entry = trim_ascii_space(entry_raw);
        if (entry.empty())
            continue;
        ++k;
        std::vector<std::int64_t> nums;
        for (const auto& piece : split(entry, ','))
            if (auto v = read_i64(trim_ascii_space(piece)))
                nums.push_back(*v);
        if (nums.size() < 4)
            return std::nullopt;
        MonitorRect m;
        m.name = "test monitor " + std::to_string(k);
        m.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(nums[0]));
        m.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(nums[1]));
        m.width = static_cast<std::uint32_t>(nums[2]);
        m.height = static_cast<std::uint32_t>(nums[3]);
        m.primary = nums.size() >= 5 ? nums[4] != 0 : k == 1;
        out.push_back(std::move(m));
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::size_t choose_capture_monitor(const std::vector<MonitorRect>& monitors)
{
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary)
            return i;
    return 0;
}

Result<std::string> encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height)
{
    std::string out;
    PngError err;
    if (!encode_png_raw(rgba, width, height, &out, &err))
        return fail(std::string("the screenshot could not be encoded: ") + err.text);
    return out;
}

Result<Screenshot> capture_screens()
{
    const char* display_name = std::getenv("DISPLAY");
    DisplayPtr dpy(XOpenDisplay(nullptr));
    if (!dpy)
        return fail(std::string("no displays could be listed: could not open the X display ")
            + (display_name ? "\"" + std::string(display_name) + "\"" : "(DISPLAY is not set)"));

    std::vector<MonitorRect> monitors;
    if (auto layout = test_monitor_layout())
        monitors = std::move(*layout);
    else
        monitors = TRY(real_monitors(dpy.get()));
    if (monitors.empty())
        return fail("this machine has no display attached");
    const auto& m = monitors[choose_capture_monitor(monitors)];

    // Clamp to the root window: asking X for pixels outside it is a protocol error.
    Window root = DefaultRootWindow(dpy.get());
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy.get(), root, &attrs))
        return fail("the screen could not be captured: the screen's size could not be read");
    std::int64_t x0 = std::max<std::int64_t>(m.x, 0), y0 = std::max<std::int64_t>(m.y, 0);
    std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(m.x) + m.width, attrs.width);
    std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(m.y) + m.height, attrs.height);
    if (x1 <= x0 || y1 <= y0)
        return fail("the screen could not be captured: the monitor lies outside the screen");
    auto width = static_cast<std::uint32_t>(x1 - x0), height = static_cast<std::uint32_t>(y1 - y0);

    std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(dpy.get(), root, static_cast<int>(x0),
        static_cast<int>(y0), width, height, AllPlanes, ZPixmap));
    if (!image)
        return fail("the screen could not be captured: Get RGBA data failed");

    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    const auto rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
    const bool fast = image->bits_per_pixel == 32 && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF
        && image->byte_order == LSBFirst;
    for (std::uint32_t y = 0; y < height; ++y) {
        auto* dst = rgba.data() + static_cast<std::size_t>(y) * width * 4;
        if (fast) {
            auto* src = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
            for (std::uint32_t x = 0; x < width; ++x) {
                dst[x * 4 + 0] = src[x * 4 + 2];
                dst[x * 4 + 1] = src[x * 4 + 1];
                dst[x * 4 + 2] = src[x * 4 + 0];
                dst[x * 4 + 3] = 255; // the root window's alpha byte means nothing: opaque
            }
        } else {
            for (std::uint32_t x = 0; x < width; ++x) {
                auto px = XGetPixel(image.get(), static_cast<int>(x), static_cast<int>(y));
                dst[x * 4 + 0] = scale_channel(px, rm);
                dst[x * 4 + 1] = scale_channel(px, gm);
                dst[x * 4 + 2] = scale_channel(px, bm);
                dst[x * 4 + 3] = 255;
            }
        }
    }
    image.reset();

    auto png = TRY(encode_png_rgba(rgba.data(), width, height));
    if (png.size() < 100)
        return fail("the screen was captured but the image came back empty");
    Screenshot shot;
    shot.image = std::move(png);
    shot.monitor = m.name;
    shot.monitors = monitors.size();
    shot.width = width;
    shot.height = height;
    return shot;
}

} // namespace qv::os
