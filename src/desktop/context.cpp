#include "desktop/context.hpp"

#include "shell/app.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv::desktop {

Result<SemVer> parse_version(std::string_view text)
{
    SemVer v;
    unsigned* parts[3] = { &v.major, &v.minor, &v.patch };
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
        auto end = i < 2 ? rest.find('.') : rest.size();
        if (end == std::string_view::npos || end == 0)
            return fail("invalid version: " + std::string(text));
        auto piece = rest.substr(0, end);
        auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
        if (ec != std::errc() || p != piece.data() + piece.size())
            return fail("invalid version: " + std::string(text));
        rest = i < 2 ? rest.substr(end + 1) : std::string_view();
    }
    return v;
}

bool label_matches(std::string_view pattern, std::string_view label)
{
    // Classic glob with a single wildcard kind; backtracks to the last star.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool acl_allows(const Capability& cap, std::string_view label, std::string_view command)
{
    if (std::find(cap.commands.begin(), cap.commands.end(), command) == cap.commands.end())
        return false;
    return std::any_of(
        cap.windows.begin(), cap.windows.end(), [&](const std::string& pat) { return label_matches(pat, label); });
}

std::string acl_refusal_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

bool opener_scope_allows(const Capability& cap, std::string_view url)
{
    return std::any_of(cap.opener_url_scope.begin(), cap.opener_url_scope.end(),
        [&](const std::string& pat) { return label_matches(pat, url); });
}

namespace {

    std::vector<std::string> granted_commands()
    {
        std::vector<std::string> out;
        auto group = [&](const char* name, std::initializer_list<const char*> cmds) {
            for (const char* c : cmds)
                out.push_back(std::string("plugin:") + name + "|" + c);
        };
        group("app",
            { "name", "version", "identifier", "bundle_type", "framework_version", "supports_multiple_windows",
                "register_listener", "remove_listener" });
        group("event", { "emit", "emit_to", "listen", "unlisten" });
        group("image", { "new", "from_bytes", "from_path", "rgba", "size" });
        group("menu",
            { "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon", "set_as_help_menu",
                "set_as_windows_menu" });
        group("notification",
            { "is_permission_granted", "request_permission", "notify", "show", "batch", "cancel", "cancel_all",
                "get_pending", "get_active", "remove_active", "register_action_types", "register_listener",
                "create_channel", "delete_channel", "list_channels", "permission_state" });
        group("opener", { "open_url", "reveal_item_in_dir" });
        group("path", { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                          "resolve_directory" });
        group("resources", { "close" });
        group("tray",
            { "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click", "set_icon_with_as_template" });
        group("webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" });
        group("window",
            { "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "outer_position", "outer_size", "scale_factor",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                "title", "theme", "activity_name", "scene_identifier", "internal_toggle_maximize",
                "set_fullscreen" });
        return out;
    }

} // namespace

IconPixels default_icon()
{
    IconPixels px {};
    const double c = (kIconSize - 1) / 2.0;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            double dx = x - c, dy = y - c;
            double r = std::sqrt(dx * dx + dy * dy);
            // Dark rounded square; the corners outside the rounding are a slightly darker
            // shade so the icon stays fully opaque.
            double qx = std::max(std::abs(dx) - 10.0, 0.0), qy = std::max(std::abs(dy) - 10.0, 0.0);
            bool inside_square = std::sqrt(qx * qx + qy * qy) <= 5.5;
            std::uint8_t rgb[3] = { 10, 16, 20 };
            if (inside_square) {
                rgb[0] = 18;
                rgb[1] = 28;
                rgb[2] = 34;
            }
            if (r >= 11.0 && r <= 12.5) { // light ring
                rgb[0] = 200;
                rgb[1] = 236;
                rgb[2] = 230;
            } else if (r < 11.0) { // teal dial with a sweep and rings
                double angle = std::atan2(dy, dx);
                double sweep = std::fmod(angle + M_PI * 2.0, M_PI * 2.0);
                bool beam = sweep < 0.9;
                bool grid = std::abs(r - 5.5) < 0.5 || std::abs(dx) < 0.5 || std::abs(dy) < 0.5;
                rgb[0] = 8;
                rgb[1] = beam ? 190 : (grid ? 120 : 84);
                rgb[2] = beam ? 170 : (grid ? 110 : 80);
            }
            std::size_t i = static_cast<std::size_t>((y * kIconSize + x) * 4);
            px[i] = rgb[0];
            px[i + 1] = rgb[1];
            px[i + 2] = rgb[2];
            px[i + 3] = 255;
        }
    }
    return px;
}

Result<AppContext> build_context()
{
    AppContext ctx;
    ctx.product_name = "Quorvane";
    ctx.version_text = kVersion;
    ctx.version = TRY(parse_version(ctx.version_text));
    ctx.identifier = kAppIdentifier;
    ctx.package_name = "tembrix-launcher";
    ctx.package_description = "Desktop launcher for Brackwold";

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = ctx.product_name;
    main.width = 1040;
    main.height = 720;
    main.min_width = 840;
    main.min_height = 560;
    main.dark_theme = true;
    ctx.windows.push_back(main);

    ctx.capability.windows = { "main", "float-*", "screen-*" };
    for (const auto& pat : ctx.capability.windows)
        if (pat.empty() || pat.find("**") != std::string::npos)
            return fail("invalid window label pattern: " + pat);
    ctx.capability.commands = granted_commands();
    ctx.capability.opener_url_scope = { "mailto:*", "tel:*", "http://*", "https://*" };
    ctx.icon = default_icon();
    return ctx;
}

} // namespace qv::desktop
