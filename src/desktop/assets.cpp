#include "desktop/assets.hpp"

#include "core/encode.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

namespace qv::desktop {

const EmbeddedAsset* find_embedded_asset(std::string_view key)
{
    auto table = embedded_assets();
    auto it = std::lower_bound(
        table.begin(), table.end(), key, [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
    if (it == table.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::string resolve_asset_key(std::string_view request_path, const std::function<bool(std::string_view)>& exists)
{
    std::string_view raw = request_path;
    if (!raw.empty() && raw.back() == '/')
        raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    for (const std::string& key :
        { "/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html") }) {
        if (exists(key))
            return key;
    }
    return {};
}

const EmbeddedAsset* resolve_asset(std::string_view request_path)
{
    auto key = resolve_asset_key(request_path, [](std::string_view k) { return find_embedded_asset(k) != nullptr; });
    return key.empty() ? nullptr : find_embedded_asset(key);
}

Result<std::string> decode_asset(const EmbeddedAsset& asset)
{
    std::string out(asset.decoded_size, '\0');
    std::size_t out_size = out.size();
    auto rc = BrotliDecoderDecompress(
        asset.stored_size, asset.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.decoded_size)
        return fail("the embedded asset " + std::string(asset.key) + " is damaged");
    return out;
}

Result<AssetReply> load_asset(std::string_view request_path)
{
    const EmbeddedAsset* a = resolve_asset(request_path);
    if (!a)
        return fail("asset not found: " + std::string(request_path));
    auto bytes = TRY(decode_asset(*a));
    AssetReply r;
    r.key = std::string(a->key);
    r.mime = mime_type_for(a->key, std::string_view(bytes).substr(0, 64));
    r.body = std::move(bytes);
    return r;
}

namespace {

    constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kByExtension { {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "txt", "text/plain" },
        { "md", "text/markdown" },
        { "csv", "text/csv" },
        { "xml", "application/xml" },
        { "wasm", "application/wasm" },
        { "mp4", "video/mp4" },
        { "webm", "video/webm" },
        { "mp3", "audio/mpeg" },
        { "wav", "audio/wav" },
        { "ogg", "audio/ogg" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "avif", "image/avif" },
        { "woff", "font/woff" },
        { "woff2", "font/woff2" },
        { "ttf", "font/ttf" },
        { "otf", "font/otf" },
        { "gz", "application/gzip" },
        { "zip", "application/zip" },
        { "pdf", "application/pdf" },
    } };

    bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
    // The bytes at pos are text; a head too short to reach them is not (short heads are common:
    // an asset may be a few bytes long).
    bool has_at(std::string_view s, std::size_t pos, std::string_view text)
    {
        return s.size() >= pos && s.substr(pos, text.size()) == text;
    }

    std::string_view sniff(std::string_view h)
    {
        if (starts(h, "\x89PNG\r\n\x1a\n"))
            return "image/png";
        if (starts(h, "\xff\xd8\xff"))
            return "image/jpeg";
        if (starts(h, "GIF87a") || starts(h, "GIF89a"))
            return "image/gif";
        if (starts(h, "RIFF") && has_at(h, 8, "WEBP"))
            return "image/webp";
        if (starts(h, "RIFF") && has_at(h, 8, "WAVE"))
            return "audio/wav";
        if (starts(h, "ID3")
            || (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xff
                && (static_cast<unsigned char>(h[1]) & 0xe0) == 0xe0))
            return "audio/mpeg";
        if (starts(h, "OggS"))
            return "audio/ogg";
        if (starts(h, "wOF2"))
            return "font/woff2";
        if (starts(h, "wOFF"))
            return "font/woff";
        if (starts(h, "\x1f\x8b"))
            return "application/gzip";
        if (starts(h, "PK\x03\x04"))
            return "application/zip";
        if (starts(h, "%PDF-"))
            return "application/pdf";
        if (has_at(h, 4, "ftyp"))
            return "video/mp4";
        if (starts(h, "\x1a\x45\xdf\xa3"))
            return "video/webm";
        if (starts(h, std::string_view("\0asm", 4)))
            return "application/wasm";
        return {};
    }

} // namespace

std::string mime_type_for(std::string_view key, std::string_view head)
{
    auto slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot + 1));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [e, mime] : kByExtension)
            if (e == ext)
                return std::string(mime);
    }
    auto sniffed = sniff(head);
    if (!sniffed.empty())
        return std::string(sniffed);
    return "application/octet-stream";
}

} // namespace qv::desktop
