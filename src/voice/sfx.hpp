// Sound effects: generation and the takes kept by the platform, and the local cache folder of
// the signed-in account from which the pages read them. Takes of the machine-wide "sfx" folder
// of earlier versions are left unused: nothing tells whose words they were made from, and each
// account's own takes come again from the platform. Names that come from the pages or the platform are
// checked to be plain single-component file names before anything touches the disk.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::voice {

// Time limits of the sound requests. Held by the App (app.timings); tests shorten them.
struct SfxTiming {
    std::chrono::milliseconds available { 30'000 };
    std::chrono::milliseconds settings { 30'000 };
    std::chrono::milliseconds generate { 180'000 };
    std::chrono::milliseconds list_takes { 60'000 };
    std::chrono::milliseconds take_download { 120'000 };
    std::chrono::milliseconds reset { 60'000 };
};

inline constexpr std::size_t kMinClipBytes = 256;

// The cache folder of one account (<data>/accounts/<id>/sfx), created on every call: one
// person's takes are never listed, played or counted as present for another.
Result<fs::path> sfx_dir(const std::string& account);
// The signed-in account's; "not authenticated" when no account is recorded.
Result<fs::path> sfx_dir();

// Generation's rule: name of ASCII letters, digits and '-'; take of ASCII letters and digits.
bool valid_sound_name(std::string_view name, std::string_view take);
// A take key usable as a cache file name: one path component, no separator, colon or control
// character, and nothing the file system treats specially.
bool plain_take_key(std::string_view key);

// Writes the clip to KEY.part, then renames it to KEY.mp3 (replacing an older take only once
// the new one is complete).
Result<void> store_take(const fs::path& dir, const std::string& key, std::string_view audio);

std::vector<std::string> sfx_local();
Result<std::string> sfx_read(const std::string& name, const std::string& take);
Result<bool> sfx_available(const SfxTiming& timing);
Result<OrderedJson> sfx_settings_get(const SfxTiming& timing);
Result<void> sfx_settings_put(const OrderedJson& settings, const SfxTiming& timing);
Result<void> sfx_generate(const std::string& name, const std::string& take, const std::string& prompt, double seconds,
    const SfxTiming& timing);
Result<std::vector<std::string>> sfx_sync(const SfxTiming& timing);
Result<void> sfx_reset(const SfxTiming& timing);

} // namespace qv::voice
