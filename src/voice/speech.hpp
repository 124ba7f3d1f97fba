// Speech, transcription and the voice keys: one authenticated platform request each, nothing
// kept between calls.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace qv::voice {

// Time limits of the speech requests. Held by the App (app.timings); tests shorten them.
struct SpeechTiming {
    std::chrono::milliseconds speak { 120'000 };
    std::chrono::milliseconds transcribe { 120'000 };
};

// The speech request body: `text` as given, then `voice` trimmed, only when something is left.
Json speech_body(const std::string& text, const std::optional<std::string>& voice);

// The spoken audio of the text, in standard base64.
Result<std::string> speak(const std::string& text, const std::optional<std::string>& voice, const SpeechTiming& timing);
// The transcript of one recorded clip ("" when the reply holds no string `text`).
Result<std::string> transcribe(const std::string& clip, const SpeechTiming& timing);
// The platform's voice keys, unchanged.
Result<Json> voice_keys();

} // namespace qv::voice
