// Wake-word models: one ".ppn" file per known keyword in the "voice" folder of the data folder.
// The back end never interprets a model; it checks the name and a minimum size.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::voice {

inline constexpr std::array<std::string_view, 9> kWakeKeywords
    = { "velu", "execute", "play", "pause", "rewind", "skip", "volume-up", "volume-down", "grid" };
inline constexpr std::size_t kMinKeywordModelBytes = 512;

// The known keyword equal to the name, or "there is no keyword called \"NAME\"".
Result<std::string_view> wake_keyword_name(std::string_view name);

// The voice folder, created on every call (a creation failure is left for the read or write
// to report); fails only when the data folder cannot be resolved.
Result<fs::path> voice_dir();

// Standard base64 with canonical `=` padding; refuses white space, the URL-safe alphabet and
// non-zero trailing bits.
Result<std::string> decode_base64_canonical(std::string_view text);

// {"dir": voice folder, "keyword": base64 model or null}
Result<OrderedJson> read_wake_keyword(const std::optional<std::string>& name);
// The written model file's path.
Result<std::string> install_wake_keyword(const std::string& name, const std::string& keyword_base64);

} // namespace qv::voice
