// The tile address normaliser, the web-view label rule and the tile intent parser as tables.
#include "browser/address.hpp"

#include <gtest/gtest.h>

namespace qv::test {
namespace {
    using namespace qv::browser;

    TEST(BrowserAddress, NormalizerTable)
    {
        const std::string search(kSearchPage);
        const std::pair<std::string, std::string> ok[] = {
            { "10.0.0.5", "https://10.0.0.5/" },
            { "  127.0.0.1:8080 ", "https://127.0.0.1:8080/" },
            { "example.com/a?x=1", "https://example.com/a?x=1" },
            { "HTTP://Example.COM", "http://example.com/" },
            { "https://example.com:443/p#f", "https://example.com/p#f" },
            { "a~b_c-d.e", "https://a~b_c-d.e/" },
            { "about:blank", "about:blank" },
            { "hello world", search + "hello+world" },
            { "localhost", search + "localhost" },
            { "localhost:3000", search + "localhost%3A3000" },
            { "\xC3\xBC"
              "ber",
                search + "%C3%BCber" },
        };
        for (const auto& [typed, want] : ok) {
            auto r = normalize_address(typed);
            ASSERT_TRUE(r) << typed << ": " << r.error().message;
            EXPECT_EQ(*r, want) << typed;
        }
        EXPECT_EQ(normalize_address(" \t ").error().message, "no address");
        EXPECT_EQ(normalize_address("").error().message, "no address");
        for (const char* refused : { "http://", "https://", "file:///etc/passwd", "FILE://x/y",
                 "javascript://%0aalert(1)", "data:text/html,<b>x", "quorvane://localhost/index.html", "x://[bad" }) {
            auto r = normalize_address(refused);
            ASSERT_FALSE(r) << refused << " gave " << *r;
            EXPECT_EQ(r.error().message.rfind("bad address: ", 0), 0u) << refused << ": " << r.error().message;
        }
    }

    TEST(BrowserAddress, Labels)
    {
        const std::pair<const char*, const char*> cases[] = {
            { "a b", "browser-a-b" },
            { "a/b", "browser-a-b" },
            { "a-b", "browser-a-b" },
            { "--x--", "browser-x" },
            { "Tile_7", "browser-Tile_7" },
            { "", "browser-" },
            { "///", "browser-" },
            { "\xC3\xBC", "browser-" },
        };
        for (auto [id, label] : cases)
            EXPECT_EQ(tile_label(id), label) << id;
    }

    TEST(BrowserAddress, TileIntents)
    {
        struct Case {
            const char* address;
            bool valid;
            const char* video;
            const char* title;
        };
        const std::string long_title(250, 't');
        const Case cases[] = {
            { "qv-tile://open-youtube?v=dQw4w9WgXcQ&title=Never%20gonna+give", true, "dQw4w9WgXcQ",
                "Never gonna give" },
            { "qv-tile://open-youtube?v=a&v=b_-9", true, "b_-9", "" },
            { "qv-tile://open-youtube?title=%C3%BC%FF&v=x", true, "x", "\xC3\xBC\xEF\xBF\xBD" },
            { "qv-tile:open-youtube?v=x", true, "x", "" },
            { "qv-tile:///open-youtube/?v=x", true, "x", "" },
            { "qv-tile://open-youtube?v=", false, "", "" },
            { "qv-tile://open-youtube?v=a%20b", false, "", "" },
            { "qv-tile://open-youtube?title=x", false, "", "" },
            { "qv-tile://open-vimeo?v=x", false, "", "" },
            { "https://open-youtube?v=x", false, "", "" },
        };
        for (const auto& c : cases) {
            auto intent = parse_tile_intent(c.address);
            ASSERT_EQ(intent.has_value(), c.valid) << c.address;
            if (!intent)
                continue;
            EXPECT_EQ(intent->kind, "open-youtube");
            EXPECT_EQ(intent->video, c.video) << c.address;
            EXPECT_EQ(intent->title, c.title) << c.address;
        }
        auto clipped = parse_tile_intent("qv-tile://open-youtube?v=" + std::string(70, 'v') + "&title=" + long_title);
        ASSERT_TRUE(clipped);
        EXPECT_EQ(clipped->video, std::string(64, 'v'));
        EXPECT_EQ(clipped->title, std::string(200, 't'));
    }

} // namespace
} // namespace qv::test
