// What the browser's redirect to the Spotify sign-in listener says: the target of its request
// line, and what that target's query tells about the sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::voice {

// What the listener learned from the redirect.
struct LoginOutcome {
    bool ok = false;
    std::string code_or_message; // the code on success, the failure text otherwise
};

// The request target of a request's head: the second word of its first line. None while that
// line has not ended, or when it holds fewer than two words (it is no request).
std::optional<std::string_view> request_target(std::string_view head);

// Decides the outcome of a redirect's request target ("/spotify/callback?code=..&state=.."):
// none unless it carries this sign-in's state. Any local program or page can send a request
// here, so only the state, which only the browser's redirect carries, ends the sign-in, also
// when the redirect tells of a refusal.
std::optional<LoginOutcome> callback_outcome(std::string_view target, std::string_view expected_state);

} // namespace qv::voice
