// What a browser tile is given and what it reports: the address typed into a tile, the label of
// a tile's web view, and the tile's own intent addresses.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv::browser {

// The web search used for typed text that is not an address; the query follows.
inline constexpr std::string_view kSearchPage = "https://duckduckgo.com/?q=";

// Typed text to an absolute address: "no address", "bad address: {why}". Addresses that could
// reach this machine or the application itself (file:, javascript:, data:, the app's scheme)
// are refused with "bad address: ...".
Result<std::string> normalize_address(std::string_view typed);

// "browser-" + the id with every character other than an ASCII letter, digit or "_" made "-",
// then leading and trailing "-" removed.
std::string tile_label(std::string_view id);

// The tile script's request to open a video on the canvas ("qv-tile://open-youtube?v=..").
struct TileIntent {
    std::string kind;
    std::string video;
    std::string title;
};
// The intent of a "qv-tile" address when it is a valid open-youtube one; nullopt otherwise (the
// navigation then goes on as any other).
std::optional<TileIntent> parse_tile_intent(std::string_view address);

// The member of an intent address that carries the tile's key.
inline constexpr std::string_view kIntentKeyMember = "qvkey";
// The intent of an address that also carries the tile's key: only the tile script in the tile's
// top page knows it, so an address made up by a frame inside the page is no intent.
std::optional<TileIntent> parse_keyed_tile_intent(std::string_view address, std::string_view key);

// The script added to every tile page: window.__qvTile.openYouTube(video, title), whose address
// carries `key` (letters and digits only).
std::string tile_script(const std::string& key);

} // namespace qv::browser
