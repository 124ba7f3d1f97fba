#include "browser/address.hpp"

#include "core/encode.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <glib.h>
#include <memory>

namespace qv::browser {

namespace {
    // The application's own page scheme: a tile must never load it.
    constexpr std::string_view kAppScheme = "quorvane";

    std::string search_address(std::string_view text)
    {
        return std::string(kSearchPage) + percent_encode(text, "-._~", true);
    }

    bool is_special(std::string_view scheme)
    {
        return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    }

    std::string lower(std::string s)
    {
        for (auto& c : s)
            c = g_ascii_tolower(c);
        return s;
    }

    std::string uri_text(GUri* uri)
    {
        char* s = g_uri_to_string(uri);
        std::string out = s;
        g_free(s);
        return out;
    }

    // Parses an absolute address the way a browser's address bar would: the scheme and, for web
    // schemes, the host lower-cased, a default port dropped and an empty path made "/".
    Result<std::string> parse_absolute(const std::string& text)
    {
        GError* err = nullptr;
        GUri* uri = g_uri_parse(text.c_str(),
            static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_SCHEME_NORMALIZE),
            &err);
        if (!uri) {
            std::string why = err ? err->message : "invalid address";
            if (err)
                g_error_free(err);
            return fail("bad address: " + why);
        }
        std::unique_ptr<GUri, void (*)(GUri*)> hold(uri, g_uri_unref);
        std::string scheme = lower(g_uri_get_scheme(uri));
        if (scheme == "file" || scheme == "javascript" || scheme == "data" || scheme == kAppScheme)
            return fail("bad address: " + scheme + ": addresses cannot be opened in a browser tile");
        if (!is_special(scheme))
            return uri_text(uri);
        const char* host = g_uri_get_host(uri);
        if (!host || !*host)
            return fail("bad address: empty host");
        std::string h = lower(host);
        for (unsigned char c : h)
            if (c <= ' ' || c == '#' || c == '%' || c == '/' || c == '<' || c == '>' || c == '?' || c == '@'
                || c == '\\' || c == '^' || c == '|')
                return fail("bad address: invalid host character");
        const char* path = g_uri_get_path(uri);
        int port = g_uri_get_port(uri);
        int default_port = (scheme == "https" || scheme == "wss") ? 443 : scheme == "ftp" ? 21 : 80;
        if (port == default_port)
            port = -1;
        GUri* built
            = g_uri_build_with_user(G_URI_FLAGS_ENCODED, scheme.c_str(), g_uri_get_user(uri), g_uri_get_password(uri),
                nullptr, h.c_str(), port, (path && *path) ? path : "/", g_uri_get_query(uri), g_uri_get_fragment(uri));
        std::string out = uri_text(built);
        g_uri_unref(built);
        return out;
    }
} // namespace

Result<std::string> normalize_address(std::string_view typed)
{
    std::string text = trim_ascii_space(typed);
    if (text.empty())
        return fail("no address");
    std::string address;
    if (text.find("://") != std::string::npos || text.rfind("about:", 0) == 0 || text.rfind("data:", 0) == 0)
        address = text;
    else if (text.find(' ') != std::string::npos)
        address = search_address(text);
    else {
        std::string head = text.substr(0, text.find('/'));
        address = head.find('.') != std::string::npos ? "https://" + text : search_address(text);
    }
    return parse_absolute(address);
}

std::string tile_label(std::string_view id)
{
    std::string reduced;
    for (unsigned char c : id)
        reduced += (g_ascii_isalnum(c) || c == '_') ? static_cast<char>(c) : '-';
    // Multi-byte characters become one "-" per byte: still only ASCII in a label.
    auto first = reduced.find_first_not_of('-');
    if (first == std::string::npos)
        return "browser-";
    auto last = reduced.find_last_not_of('-');
    return "browser-" + reduced.substr(first, last - first + 1);
}

std::optional<TileIntent> parse_tile_intent(std::string_view address)
{
    std::string_view prefix = "qv-tile:";
    if (address.size() < prefix.size() || g_ascii_strncasecmp(address.data(), "qv-tile:", prefix.size()) != 0)
        return std::nullopt;
    std::string_view rest = address.substr(prefix.size());
    auto hash = rest.find('#');
    if (hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    std::string_view query;
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    std::string kind;
    if (rest.rfind("//", 0) == 0) {
        std::string_view authority = rest.substr(2);
        auto slash = authority.find('/');
        std::string_view host = authority.substr(0, slash);
        if (auto at = host.rfind('@'); at != std::string_view::npos)
            host = host.substr(at + 1);
        if (auto colon = host.find(':'); colon != std::string_view::npos)
            host = host.substr(0, colon);
        kind = lower(std::string(host));
        if (kind.empty() && slash != std::string_view::npos)
            rest = authority.substr(slash);
    }
    if (kind.empty()) {
        std::string path(rest);
        auto a = path.find_first_not_of('/');
        auto b = path.find_last_not_of('/');
        kind = a == std::string::npos ? "" : path.substr(a, b - a + 1);
    }
    if (kind != "open-youtube")
        return std::nullopt;
    TileIntent intent { kind, "", "" };
    // Values are clipped by characters; invalid UTF-8 becomes U+FFFD first.
    for (const auto& [key, value] : form_fields(query)) {
        if (key == "v")
            intent.video = utf8_prefix_chars(to_valid_utf8(value), 64);
        else if (key == "title")
            intent.title = utf8_prefix_chars(to_valid_utf8(value), 200);
    }
    if (intent.video.empty() || !std::all_of(intent.video.begin(), intent.video.end(), [](unsigned char c) {
            return g_ascii_isalnum(c) || c == '-' || c == '_';
        }))
        return std::nullopt;
    return intent;
}

std::optional<TileIntent> parse_keyed_tile_intent(std::string_view address, std::string_view key)
{
    auto intent = parse_tile_intent(address);
    if (!intent || key.empty())
        return std::nullopt;
    auto q = address.find('?');
    std::string_view query = q == std::string_view::npos ? std::string_view() : address.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    std::optional<std::string> given;
    for (auto& [name, value] : form_fields(query))
        if (name == kIntentKeyMember)
            given = std::move(value);
    if (!given || !constant_time_equal(*given, key))
        return std::nullopt;
    return intent;
}

std::string tile_script(const std::string& key)
{
    // The key lives only in this closure: a frame inside the page cannot read it, so the
    // addresses it makes up are not taken as the tile script's.
    return R"JS((function () {
  var key = ')JS" + key + R"JS(';
  window.__qvTile = {
    openYouTube: function (video, title) {
      var q = 'v=' + encodeURIComponent(video ? String(video) : '');
      if (title) q += '&title=' + encodeURIComponent(String(title));
      location.href = 'qv-tile://open-youtube?' + q + '&)JS" + std::string(kIntentKeyMember) + R"JS(=' + key;
    }
  };
})();)JS";
}

} // namespace qv::browser
