// Project icons: an image from a web address or a picked file, uploaded as the icon or sent
// to the platform's icon generation.
#pragma once

#include "core/result.hpp"
#include "shell/api.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

inline constexpr std::uint64_t kIconUploadLimit = 2ull * 1024 * 1024;
inline constexpr std::uint64_t kIconGenerateLimit = 8ull * 1024 * 1024;

// "png", "jpg", "gif", "webp" or "bmp" by the first bytes; nullopt when none fits.
std::optional<std::string> image_kind(std::string_view bytes);

struct FetchedImage {
    std::string bytes;
    std::string kind;
};

// Downloads an image (http:// or https:// only) within the client's image_fetch limit, refusing
// it as soon as it grows past `limit` bytes; no sign-in needed.
Result<FetchedImage> fetch_image(const PlatformClient& client, const std::string& url, std::uint64_t limit);

// The lower-cased extension of a picked file's name; "png" when the name has none.
std::string icon_extension(const std::string& path);

} // namespace qv::platform
