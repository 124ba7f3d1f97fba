// The embedded asset table: every built page file, brotli-compressed at build time and
// compiled in (tools/embed_assets.cpp generates the definition). Sorted by key.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qv::desktop {

struct EmbeddedAsset {
    std::string_view key; // "/index.html", "/assets/index-abc.js"
    const unsigned char* data; // one brotli stream
    std::size_t stored_size;
    std::size_t decoded_size;
};

std::span<const EmbeddedAsset> embedded_assets();

// nullptr when there is no asset with exactly that key.
const EmbeddedAsset* find_embedded_asset(std::string_view key);

} // namespace qv::desktop
