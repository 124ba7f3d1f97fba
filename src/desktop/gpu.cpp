#include "desktop/gpu.hpp"

#include <filesystem>
#include <cctype>

namespace qv::desktop {

bool hardware_gl_likely(const char* always_software, const std::string& dri_folder)
{
    // Read the way Mesa reads its boolean settings: "1", "true", "y" or "yes" in any case.
    if (always_software) {
        std::string v = always_software;
        for (auto& c : v)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v == "1" || v == "true" || v == "y" || v == "yes")
            return false;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return false;
}

} // namespace qv::desktop
