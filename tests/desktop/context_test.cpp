#include "desktop/context.hpp"
#include "desktop/gtk_desktop.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <set>

using namespace qv::desktop;

TEST(Context, IdentityAndMainWindow)
{
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->product_name, "Quorvane");
    EXPECT_EQ(ctx->version.major, 0u);
    EXPECT_EQ(ctx->version.minor, 4u);
    EXPECT_EQ(ctx->version.patch, 290u);
    EXPECT_EQ(ctx->identifier, qv::kAppIdentifier);
    ASSERT_EQ(ctx->windows.size(), 1u);
    const auto& w = ctx->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quorvane");
    EXPECT_EQ(w.width, 1040);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, 840);
    EXPECT_EQ(w.min_height, 560);
    EXPECT_TRUE(w.dark_theme);
}

TEST(Context, VersionParsing)
{
    EXPECT_TRUE(parse_version("1.2.3"));
    for (const char* bad : { "", "1.2", "1.2.3.4", "a.b.c", "1..3", "1.2.x" })
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Context, LabelPatterns)
{
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {
        { "main", "main", true },
        { "main", "main2", false },
        { "float-*", "float-chat", true },
        { "float-*", "float-chat-main", true },
        { "float-*", "float-", true },
        { "float-*", "floatchat", false },
        { "screen-*", "screen-3", true },
        { "screen-*", "test-screen-3", false },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(Context, AccessRules)
{
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    const auto& cap = ctx->capability;
    EXPECT_EQ(cap.commands.size(), 111u);
    EXPECT_EQ(std::set<std::string>(cap.commands.begin(), cap.commands.end()).size(), 111u);
    for (const char* label : { "main", "float-chat-main", "float-hud", "screen-3" })
        EXPECT_TRUE(acl_allows(cap, label, "plugin:window|set_fullscreen")) << label;
    for (const char* label : { "test-myproj", "browser-1", "", "Main" })
        EXPECT_FALSE(acl_allows(cap, label, "plugin:window|set_fullscreen")) << label;
    // Granted only what is listed: no window-changing command beyond these two.
    EXPECT_TRUE(acl_allows(cap, "main", "plugin:window|internal_toggle_maximize"));
    EXPECT_FALSE(acl_allows(cap, "main", "plugin:window|set_position"));
    EXPECT_FALSE(acl_allows(cap, "main", "plugin:dialog|message"));
    EXPECT_FALSE(acl_allows(cap, "main", "plugin:window-state|save_window_state"));
    EXPECT_EQ(acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");

    auto count = [&](const std::string& group) {
        return std::count_if(cap.commands.begin(), cap.commands.end(),
            [&](const std::string& c) { return c.rfind("plugin:" + group + "|", 0) == 0; });
    };
    std::pair<const char*, long> groups[]
        = { { "app", 8 }, { "event", 4 }, { "image", 5 }, { "menu", 22 }, { "notification", 16 }, { "opener", 2 },
              { "path", 8 }, { "resources", 1 }, { "tray", 12 }, { "webview", 4 }, { "window", 29 } };
    for (const auto& [g, n] : groups)
        EXPECT_EQ(count(g), n) << g;
}

TEST(Context, OpenerScope)
{
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    for (const char* ok : { "https://example.com/x", "http://a", "mailto:a@b.c", "tel:+100" })
        EXPECT_TRUE(opener_scope_allows(ctx->capability, ok)) << ok;
    for (const char* bad : { "ftp://example.com", "file:///etc/passwd", "javascript:alert(1)", "HTTPS//x" })
        EXPECT_FALSE(opener_scope_allows(ctx->capability, bad)) << bad;
}

TEST(Context, DefaultIconIsOpaque32x32)
{
    auto icon = default_icon();
    EXPECT_EQ(icon.size(), 4096u);
    for (std::size_t i = 3; i < icon.size(); i += 4)
        ASSERT_EQ(icon[i], 255) << "pixel " << i / 4;
}

TEST(FileDialogs, PatternsIgnoreLetterCase)
{
    using qv::os::gtk::case_insensitive_glob;
    EXPECT_EQ(case_insensitive_glob("*.png"), "*.[pP][nN][gG]");
    EXPECT_EQ(case_insensitive_glob("*.[ch]"), "*.[ch]");
    EXPECT_EQ(case_insensitive_glob("*"), "*");
    // What GTK's own filter makes of it: ICON.PNG and PHOTO.JPG can be picked.
    const std::pair<const char*, bool> names[] = { { "ICON.PNG", true }, { "icon.png", true }, { "Icon.Png", true },
        { "icon.png.txt", false }, { "PHOTO.JPG", false } };
    GtkFileFilter* filter = gtk_file_filter_new();
    g_object_ref_sink(filter);
    gtk_file_filter_add_pattern(filter, case_insensitive_glob("*.png").c_str());
    for (auto [name, shown] : names) {
        GtkFileFilterInfo info {};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
    }
    g_object_unref(filter);
}
