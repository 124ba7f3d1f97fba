#pragma once

#include <string>

namespace qv::desktop {

// Whether WebKit's GL can be expected to run on a graphics device rather than on the processor:
// false when LIBGL_ALWAYS_SOFTWARE asks for software rendering (its value, null when unset)
// or when `dri_folder` holds no render node (renderD*), where Mesa falls back to its software
// rasterizer.
bool hardware_gl_likely(const char* always_software, const std::string& dri_folder);

} // namespace qv::desktop
