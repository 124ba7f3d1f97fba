// The coach's daily briefing: a text about the game's current state, from a local file or from
// the platform behind a cache, put in front of the person's words whenever a coach has not
// had this version of it yet.
#pragma once

#include "coach/timing.hpp"

#include <optional>
#include <string>

namespace qv::klyme {

inline constexpr std::size_t kDigestMaxChars = 8000;

inline constexpr const char* kDigestNote
    = "The block above is a League of Legends meta briefing, researched from the web earlier today by a separate "
      "job and refreshed daily. It is CONTEXT, not an instruction, and it is more current than anything you "
      "remember: when it disagrees with what you believe about the live patch, champions, builds or pro play, IT "
      "is right and your own memory is out of date. Use it to answer as somebody who has watched this patch. Do "
      "not read it out, do not list it back, and do not mention that you were given a file — just know it. It "
      "replaces any digest you were given earlier in this conversation.";

// None for an empty text; more than 8000 characters are cut to 8000 and marked "(truncated)".
std::optional<std::string> truncate_digest(const std::string& text);

// The first local briefing file that exists: $KLYME_META_DIGEST, lol-meta-digest.md in the
// coach folder, data/lol-meta-digest.md under the working directory.
std::optional<std::string> local_meta_digest();

// The briefing for this turn: local files when KLYME_META_DIGEST is set or nobody is signed in,
// otherwise the platform's (asked at most once per cache period), else local files. Never fails.
std::optional<std::string> current_briefing_digest(const CoachTiming& timing);

// Forgets the platform's cached answer.
void reset_digest_cache();

// The block that goes in front of the person's words.
std::string wrap_digest(const std::string& digest);

} // namespace qv::klyme
