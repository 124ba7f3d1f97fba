// A window asking for transparency is clear only on a composited screen with an RGBA visual; on
// any other screen it is opaque, never an RGBA window whose clear parts show black.
#include "desktop/backdrop.hpp"

#include <gtest/gtest.h>

using namespace qv::desktop;

TEST(Backdrop, ClearOnlyWhereAScreenBlendsIt)
{
    struct Case {
        const char* name;
        bool transparent, composited, rgba;
        bool want_rgba, want_keep;
        double want_alpha;
    };
    const Case cases[] = {
        { "an ordinary window is left alone", false, true, true, false, true, 1 },
        { "an ordinary window without a compositor too", false, false, false, false, true, 1 },
        { "transparent on a composited screen: clear", true, true, true, true, false, 0 },
        { "transparent, no compositor: opaque", true, false, true, false, false, 1 },
        { "transparent, composited but no RGBA visual: opaque", true, true, false, false, false, 1 },
        { "transparent, neither: opaque", true, false, false, false, false, 1 },
    };
    for (const auto& c : cases) {
        Backdrop b = window_backdrop(c.transparent, c.composited, c.rgba);
        EXPECT_EQ(b.rgba_visual, c.want_rgba) << c.name;
        EXPECT_EQ(b.keep_view_background, c.want_keep) << c.name;
        EXPECT_EQ(b.alpha, c.want_alpha) << c.name;
        // The opaque fallback is a dark panel, never black and never white.
        if (!b.rgba_visual && !b.keep_view_background) {
            EXPECT_GT(b.red + b.green + b.blue, 0) << c.name;
            EXPECT_LT(b.red + b.green + b.blue, 0.5) << c.name;
        }
    }
}
