// How a window that asks for a transparent background is drawn. Its clear parts are clear only
// where a compositor blends windows: on an X screen without one, an RGBA visual leaves them black,
// so there the window takes the screen's own visual and an opaque background instead.
#pragma once

namespace qv::desktop {

struct Backdrop {
    // The screen's RGBA visual, the window painting its own (clear) background.
    bool rgba_visual = false;
    // The web view's background colour, 0-1 per channel.
    double red = 0, green = 0, blue = 0, alpha = 1;
    // Whether the web view's background is left as the web view draws it.
    bool keep_view_background = true;
};

// The opaque fallback: the dark of the floats' own panels, so their text stays readable.
inline constexpr double kOpaqueBackdrop[3] = { 0x10 / 255.0, 0x14 / 255.0, 0x1c / 255.0 };

constexpr Backdrop window_backdrop(bool wants_transparent, bool composited, bool has_rgba_visual)
{
    if (!wants_transparent)
        return {};
    if (composited && has_rgba_visual)
        return { true, 0, 0, 0, 0, false };
    return { false, kOpaqueBackdrop[0], kOpaqueBackdrop[1], kOpaqueBackdrop[2], 1, false };
}

} // namespace qv::desktop
