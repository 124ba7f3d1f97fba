// The Spotify side of the voice module: the client id in spotify.json, the person's tokens in
// the credential store, the accounts service's token endpoint and the access token the pages
// ask for. The tokens never reach a file, a message or a log.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::voice {

// Where the Spotify services live. Tests point both at a loopback stand-in and shorten the
// listener's limits; `redirect_port` 0 lets the system pick a free port.
struct SpotifySettings {
    std::string accounts_url = "https://accounts.spotify.com";
    std::string api_url = "https://api.spotify.com";
    unsigned short redirect_port = 7739;
    std::chrono::milliseconds listener_deadline { 300'000 };
    // How long one connection to the listener may take to send its request (line and headers),
    // and how long the line may be. A connection whose line is not in by then, or is longer, is
    // closed without an answer; one whose headers have not ended by then is answered as it is.
    std::chrono::milliseconds request_line_timeout { 10'000 };
    std::size_t request_line_cap = 8 * 1024;
};
SpotifySettings& spotify_settings();

inline constexpr const char* kSpotifyCredsUser = "spotify-oauth";
inline constexpr std::uint64_t kRefreshMarginSecs = 60;
inline constexpr std::uint64_t kAssumedTokenLifetimeSecs = 3600;

// "http://127.0.0.1:PORT/spotify/callback"
std::string spotify_redirect_uri(unsigned short port);
// With the configured port (7739 unless a test changed it).
std::string spotify_redirect_uri();

struct Creds {
    std::string refresh_token;
    std::string access_token;
    std::uint64_t expires_at = 0;
    std::string display_name;
    bool premium = false;
};

// The compact stored form, members in their fixed order.
std::string serialize_creds(const Creds& creds);
// nullopt when the text is not a readable record.
std::optional<Creds> parse_creds(std::string_view text);

std::optional<Creds> load_creds();
Result<void> store_creds(const Creds& creds);
void delete_creds();

Result<fs::path> spotify_json_path();
// The trimmed client id, or nullopt (never fails).
std::optional<std::string> spotify_client_id();
Result<void> set_spotify_client_id(const std::string& client_id);

// POST of the form pairs to the token endpoint. The reply's JSON (null when it is not JSON) on
// success; "Spotify: MESSAGE (HTTP N)" otherwise.
Result<Json> spotify_token_request(const std::vector<std::pair<std::string, std::string>>& form);

// The token reply's lifetime: `expires_in` when it is a non-negative integer, else 3600.
std::uint64_t token_lifetime(const Json& reply);

// {configured, logged_in, display_name, premium, redirect_uri}
OrderedJson spotify_status();
// A valid access token, renewed when less than a minute of it is left.
Result<std::string> spotify_access_token();

} // namespace qv::voice
