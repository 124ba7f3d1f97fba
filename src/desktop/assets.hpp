// Serving the embedded pages: path resolution with the "/index.html" fall-back, brotli
// decoding on request and content types. Shared by the web views' scheme handler and the test
// bridge's HTTP server.
#pragma once

#include "core/result.hpp"
#include "desktop/asset_table.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace qv::desktop {

struct AssetReply {
    std::string key; // the asset that answered
    std::string mime;
    std::string body; // decoded bytes
};

// Resolves a request path ("/", "", "/klyme/", "/a%20b.js") to an asset of the table:
// the path itself, then path + ".html", then path + "/index.html", then "/index.html".
// nullptr only when even "/index.html" is missing.
const EmbeddedAsset* resolve_asset(std::string_view request_path);

// The same lookup over any set of keys; "" when nothing matches.
std::string resolve_asset_key(std::string_view request_path, const std::function<bool(std::string_view)>& exists);

// Decoded bytes of one asset.
Result<std::string> decode_asset(const EmbeddedAsset& asset);

// Resolves and decodes; fails with "asset not found: <path>".
Result<AssetReply> load_asset(std::string_view request_path);

// Content type from the extension, else from the leading bytes, else
// "application/octet-stream".
std::string mime_type_for(std::string_view key, std::string_view head);

} // namespace qv::desktop
