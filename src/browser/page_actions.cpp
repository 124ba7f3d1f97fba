#include "browser/page_actions.hpp"

#include "browser/address.hpp"
#include "browser/devtools.hpp"
#include "core/encode.hpp"
#include "shell/app.hpp"

#include <array>
#include <cmath>

namespace qv::browser {

namespace {
    constexpr std::string_view kKnownKeys
        = "enter, tab, escape, backspace, delete, space, up, down, left, right, home, end, pageup, pagedown";

    struct KeyRow {
        std::string_view names[2];
        NamedKey key;
    };
    constexpr std::array<KeyRow, 14> kKeys { {
        { { "enter", "return" }, { "Enter", 13, "\r" } },
        { { "tab", "" }, { "Tab", 9, "\t" } },
        { { "space", "" }, { "Space", 32, " " } },
        { { "esc", "escape" }, { "Escape", 27, "" } },
        { { "backspace", "" }, { "Backspace", 8, "" } },
        { { "del", "delete" }, { "Delete", 46, "" } },
        { { "up", "arrowup" }, { "ArrowUp", 38, "" } },
        { { "down", "arrowdown" }, { "ArrowDown", 40, "" } },
        { { "left", "arrowleft" }, { "ArrowLeft", 37, "" } },
        { { "right", "arrowright" }, { "ArrowRight", 39, "" } },
        { { "home", "" }, { "Home", 36, "" } },
        { { "end", "" }, { "End", 35, "" } },
        { { "pageup", "" }, { "PageUp", 33, "" } },
        { { "pagedown", "" }, { "PageDown", 34, "" } },
    } };

    bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    std::string trim_lower(std::string_view s)
    {
        while (!s.empty() && is_space(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && is_space(s.back()))
            s.remove_suffix(1);
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }

    // A number for the page: null when it is not finite.
    Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

    // Numbers in texts read as people write them: 10, not 10.0.
    std::string decimal(double v)
    {
        if (std::isnan(v))
            return "NaN";
        if (std::isinf(v))
            return v > 0 ? "inf" : "-inf";
        return shortest_decimal(v);
    }

    // The text split into its characters (UTF-8 sequences; a stray byte stands alone).
    std::vector<std::string> characters(std::string_view text)
    {
        std::vector<std::string> out;
        std::size_t i = 0;
        while (i < text.size()) {
            auto c = static_cast<unsigned char>(text[i]);
            std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
            if (i + len > text.size())
                len = 1;
            out.emplace_back(text.substr(i, len));
            i += len;
        }
        return out;
    }

    Json call(std::string_view method, Json params) { return Json::array({ std::string(method), std::move(params) }); }

    // Runs calls in order through the bridge; the first failure ends the run.
    Result<void> run_calls(App& app, const std::string& tile, const Json& calls)
    {
        for (const auto& c : calls)
            TRY(tile_devtools_call(app, tile, c[0].get<std::string>(), dump_json(c[1])));
        return {};
    }

    std::string tile_address(App& app, const std::string& tile)
    {
        if (!app.desktop)
            return {};
        return app.desktop->tile_address(tile_label(tile)).value_or("");
    }

    struct Picture {
        std::string bytes;
        std::uint64_t width = 0, height = 0;
    };

    std::uint32_t be32(const std::string& b, std::size_t at)
    {
        return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24)
            | (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16)
            | (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8)
            | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
    }

    std::uint64_t limited_size(double v)
    {
        double r = std::isfinite(v) ? std::round(v) : 1;
        return static_cast<std::uint64_t>(std::clamp(r, 1.0, 4294967295.0));
    }

    Result<Json> screenshot(App& app, const PageAction& a)
    {
        auto metrics = TRY(tile_devtools_call(app, a.tile, "Page.getLayoutMetrics", "{}"));
        Area area = capture_area(metrics);
        Json clip { { "height", number(area.height) }, { "scale", 1 }, { "width", number(area.width) },
            { "x", number(area.x) }, { "y", number(area.y) } };
        auto reply = tile_devtools_call(app, a.tile, "Page.captureScreenshot",
            dump_json(Json { { "clip", clip }, { "format", "png" }, { "fromSurface", true } }));
        if (!reply)
            reply = tile_devtools_call(app, a.tile, "Page.captureScreenshot",
                dump_json(Json { { "format", "png" }, { "fromSurface", true } }));
        if (!reply)
            return tl::unexpected(reply.error());
        auto parsed = parse_json_lenient(*reply);
        if (!parsed || !parsed->is_object() || !parsed->contains("data") || !(*parsed)["data"].is_string())
            return fail("the page returned no image (" + *reply + ")");
        auto bytes = base64_decode((*parsed)["data"].get<std::string>());
        if (!bytes)
            return fail("the image did not decode: " + bytes.error().message);
        Picture pic { std::move(*bytes) };
        static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
        if (pic.bytes.size() > 23 && std::string_view(pic.bytes).substr(0, 8) == kPng) {
            pic.width = be32(pic.bytes, 16);
            pic.height = be32(pic.bytes, 20);
        } else {
            pic.width = limited_size(area.width);
            pic.height = limited_size(area.height);
        }
        std::string url = tile_address(app, a.tile);
        return Json { { "detail", std::to_string(pic.width) + "\xC3\x97" + std::to_string(pic.height) + " of " + url },
            { "height", pic.height }, { "image", base64_encode(pic.bytes) }, { "url", url }, { "width", pic.width } };
    }

    // The action's extra members and detail, or its failure text.
    Result<Json> perform(App& app, const PageAction& a)
    {
        if (a.act == "click") {
            // A button it does not know is refused, never pressed as some other button.
            std::string button = trim_lower(a.button);
            if (button != "left" && button != "right" && button != "middle")
                return fail("no mouse button called \"" + a.button + "\" \xE2\x80\x94 known: left, right");
            PageAction named = a;
            named.button = button;
            TRYV(run_calls(app, a.tile, click_events(named)));
            return Json { { "detail", a.button + " click at " + decimal(a.x) + ", " + decimal(a.y) } };
        }
        if (a.act == "type") {
            TRYV(run_calls(app, a.tile, type_events(a.text)));
            return Json { { "detail", "typed " + std::to_string(characters(a.text).size()) + " characters" } };
        }
        if (a.act == "key") {
            auto key = find_named_key(a.text);
            if (!key)
                return fail(
                    "no key called \"" + trim_lower(a.text) + "\" \xE2\x80\x94 known: " + std::string(kKnownKeys));
            TRYV(run_calls(app, a.tile, key_events(*key)));
            return Json { { "detail", "pressed " + a.text } };
        }
        if (a.act == "reload") {
            std::string label = tile_label(a.tile);
            if (!app.desktop || !app.desktop->tile_exists(label))
                return fail("that tile is not open");
            // The window layer answers once a new load of the page has begun, or says why none did.
            auto reply = TRY(tile_devtools_call(app, a.tile, "Page.reload", "{}"));
            auto parsed = parse_json_lenient(reply).value_or(Json::object());
            std::string url = parsed.is_object() ? parsed.value("url", "") : "";
            if (url.empty())
                url = tile_address(app, a.tile);
            std::string detail = "reloaded " + url;
            if (parsed.is_object() && parsed.value("restarted", false))
                detail += " (the page did not answer, so its process was ended and the page loaded afresh)";
            return Json { { "detail", detail }, { "url", url } };
        }
        if (a.act == "screenshot")
            return screenshot(app, a);
        return fail("no such browser action: \"" + a.act + "\"");
    }
} // namespace

std::optional<NamedKey> find_named_key(std::string_view typed)
{
    std::string name = trim_lower(typed);
    if (name.empty())
        return std::nullopt;
    for (const auto& row : kKeys)
        for (auto n : row.names)
            if (!n.empty() && n == name)
                return row.key;
    return std::nullopt;
}

Json click_events(const PageAction& a)
{
    // Only the buttons browser_act lets through reach here; anything else would be a left one.
    std::string button = a.button == "right" ? "right" : a.button == "middle" ? "middle" : "left";
    Json calls = Json::array();
    for (const char* type : { "mouseMoved", "mousePressed", "mouseReleased" }) {
        bool moved = std::string_view(type) == "mouseMoved";
        calls.push_back(call("Input.dispatchMouseEvent",
            Json { { "button", button }, { "buttons", moved ? 0 : 1 }, { "clickCount", 1 }, { "type", type },
                { "x", number(a.x) }, { "y", number(a.y) } }));
    }
    return calls;
}

Json type_events(std::string_view text)
{
    Json calls = Json::array();
    for (const auto& c : characters(text)) {
        calls.push_back(call("Input.dispatchKeyEvent",
            Json { { "key", c }, { "text", c }, { "type", "keyDown" }, { "unmodifiedText", c } }));
        calls.push_back(call("Input.dispatchKeyEvent", Json { { "key", c }, { "type", "keyUp" } }));
    }
    return calls;
}

Json key_events(const NamedKey& key)
{
    Json down { { "code", key.name }, { "key", key.name }, { "nativeVirtualKeyCode", key.code }, { "type", "keyDown" },
        { "windowsVirtualKeyCode", key.code } };
    if (!key.text.empty()) {
        down["text"] = key.text;
        down["unmodifiedText"] = key.text;
    }
    Json up { { "code", key.name }, { "key", key.name }, { "nativeVirtualKeyCode", key.code }, { "type", "keyUp" },
        { "windowsVirtualKeyCode", key.code } };
    return Json::array({ call("Input.dispatchKeyEvent", down), call("Input.dispatchKeyEvent", up) });
}

Area capture_area(const std::string& metrics_reply)
{
    Json reply = parse_json_lenient(metrics_reply).value_or(Json(nullptr));
    auto num = [](const Json& o, const char* key) -> std::optional<double> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    if (reply.is_object()) {
        for (const char* member : { "cssVisualViewport", "cssLayoutViewport", "visualViewport", "layoutViewport" }) {
            auto it = reply.find(member);
            if (it == reply.end() || !it->is_object())
                continue;
            const Json& m = *it;
            double width = num(m, "clientWidth").value_or(num(m, "width").value_or(0));
            auto height = num(m, "clientHeight");
            if (!height)
                height = num(m, "height");
            if (!height || width < 1 || *height < 1)
                continue;
            Area a;
            a.width = width;
            a.height = *height;
            a.x = num(m, "pageX").value_or(num(m, "x").value_or(0));
            a.y = num(m, "pageY").value_or(num(m, "y").value_or(0));
            return a;
        }
    }
    return Area {};
}

Json browser_act(App& app, const PageAction& action)
{
    Json answer { { "ok", true } };
    auto outcome = perform(app, action);
    if (outcome) {
        for (auto& [k, v] : outcome->items())
            answer[k] = v;
    } else {
        answer["ok"] = false;
        answer["error"] = outcome.error().message;
    }
    return answer;
}

} // namespace qv::browser
