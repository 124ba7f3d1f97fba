#include "desktop/assets.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace qv::desktop;
using namespace std::string_literals;

TEST(Assets, LookupOrderAndFallBack)
{
    const std::set<std::string, std::less<>> keys = { "/index.html", "/klyme/index.html", "/about.html",
        "/assets/a b.js", "/assets/app.js" };
    auto exists = [&](std::string_view k) { return keys.count(k) != 0; };
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        { "", "/index.html" },
        { "/", "/index.html" },
        { "/klyme", "/klyme/index.html" },
        { "/klyme/", "/klyme/index.html" },
        { "/about", "/about.html" },
        { "/assets/app.js", "/assets/app.js" },
        { "/assets/a%20b.js", "/assets/a b.js" },
        { "/no/such/page", "/index.html" },
        { "/assets/missing.js", "/index.html" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_asset_key(c.path, exists), c.key) << c.path;
    EXPECT_EQ(resolve_asset_key("/x", [](std::string_view) { return false; }), "");
}

TEST(Assets, ContentTypes)
{
    struct Case {
        const char* key;
        std::string head;
        const char* mime;
    } cases[] = {
        { "/index.html", "", "text/html" },
        { "/assets/index-x.js", "", "text/javascript" },
        { "/assets/index-x.CSS", "", "text/css" },
        { "/klyme/build.json", "", "application/json" },
        { "/icon.svg", "", "image/svg+xml" },
        { "/klyme/persona.txt", "", "text/plain" },
        { "/fonts/a.woff2", "", "font/woff2" },
        { "/sfx/press-a.mp3", "", "audio/mpeg" },
        { "/voice/model.tar.gz", "", "application/gzip" },
        { "/blob", "\x89PNG\r\n\x1a\n....", "image/png" },
        { "/blob", "\xff\xd8\xff\xe0", "image/jpeg" },
        { "/blob", "ID3\x04", "audio/mpeg" },
        { "/blob", "wOF2abcd", "font/woff2" },
        { "/voice/porcupine_params.pv", "\x01\x02\x03", "application/octet-stream" },
        { "/blob", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp" },
        { "/blob", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wav" },
        { "/blob", "\0\0\0\x18" "ftypmp42"s, "video/mp4" },
        // Heads shorter than the bytes a signature needs are unknown, never an error.
        { "/blob", "RIFF", "application/octet-stream" },
        { "/blob", "RIFF\x10\0"s, "application/octet-stream" },
        { "/blob", "RIFF\x10\0\0\0WEB"s, "application/octet-stream" },
        { "/blob", "\0\0\0\x18" "fty"s, "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(mime_type_for(c.key, c.head), c.mime) << c.key;
}

TEST(Assets, EmbeddedTableDecodesAndServesIndex)
{
    auto table = embedded_assets();
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].key, table[i].key) << "table must be sorted for lookups";
    for (const auto& a : table) {
        auto bytes = decode_asset(a);
        ASSERT_TRUE(bytes) << a.key;
        EXPECT_EQ(bytes->size(), a.decoded_size);
    }
    for (const char* path : { "", "/", "/no/such/page", "/index.html" }) {
        auto r = load_asset(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->key, "/index.html");
        EXPECT_EQ(r->mime, "text/html");
        EXPECT_NE(r->body.find("<"), std::string::npos);
    }
}

