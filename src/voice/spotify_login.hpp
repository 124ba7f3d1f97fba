// Spotify sign-in: authorization code with PKCE (S256) as a public client, and a one-shot
// loopback listener for the browser's redirect.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/tasks.hpp"
#include "voice/spotify_redirect.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::voice {

inline constexpr const char* kSpotifyScope = "streaming user-read-email user-read-private "
                                             "user-read-playback-state user-modify-playback-state "
                                             "user-read-currently-playing";

// Every byte except ASCII letters, digits, '-', '.', '_' and '~' as %XX (upper case).
std::string query_encode(std::string_view value);
// 32 secure random bytes in unpadded base64url (43 characters).
std::string pkce_verifier();
// SHA-256 of the verifier in unpadded base64url.
std::string pkce_challenge(std::string_view verifier);
std::string authorize_url(const std::string& accounts_url, const std::string& client_id,
    const std::string& redirect_uri, const std::string& challenge, const std::string& state);

// The byte-exact HTTP answer of the listener for one page message.
std::string callback_page_response(std::string_view message);

// Starts a sign-in, cancelling one that waits; `open_url` is asked to show the authorize page.
// Answers {"authorize_url"}.
Result<OrderedJson> spotify_login_start(TaskGroup& tasks, const std::function<void(const std::string&)>& open_url);
// null while waiting, the display name once signed in.
Result<Json> spotify_login_poll();
void spotify_login_cancel();

} // namespace qv::voice
