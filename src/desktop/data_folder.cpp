#include "desktop/data_folder.hpp"

#include "shell/app.hpp"

#include <cstdlib>

namespace qv::desktop {

std::optional<std::filesystem::path> app_data_folder()
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/')
        base = xdg;
    else if (home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return std::nullopt;
    auto dir = base / kAppIdentifier;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return std::nullopt;
    return dir;
}

} // namespace qv::desktop
