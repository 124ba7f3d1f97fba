#include "voice/speech.hpp"

#include "core/encode.hpp"
#include "core/white_space.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::voice {

Json speech_body(const std::string& text, const std::optional<std::string>& voice)
{
    Json body = Json::object();
    body["text"] = text;
    if (voice) {
        std::string_view trimmed = trim_white_space(*voice);
        if (!trimmed.empty())
            body["voice"] = std::string(trimmed);
    }
    return body;
}

Result<std::string> speak(const std::string& text, const std::optional<std::string>& voice, const SpeechTiming& timing)
{
    HttpRequest request = TRY(platform_request("POST", "/api/voice/speak"));
    carry_user_agent(request);
    request.set_json(speech_body(text, voice));
    request.timeout = timing.speak;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    return base64_encode(response.body);
}

Result<std::string> transcribe(const std::string& clip, const SpeechTiming& timing)
{
    HttpRequest request = TRY(platform_request("POST", "/api/voice/transcribe"));
    carry_user_agent(request);
    request.headers.emplace_back("content-type", "audio/webm");
    request.body = clip;
    request.timeout = timing.transcribe;
    request.accept_body_error = true;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    if (response.body_error)
        return fail(kBodyErrorText);
    auto value = parse_json_strict(response.body);
    if (!value)
        return fail(kDecodeErrorText);
    if (value->is_object()) {
        auto it = value->find("text");
        if (it != value->end() && it->is_string())
            return it->get<std::string>();
    }
    return std::string();
}

Result<Json> voice_keys() { return api_get_json("/api/voice/keys"); }

} // namespace qv::voice
