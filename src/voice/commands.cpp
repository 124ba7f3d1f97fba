// The voice module's commands: speech through the platform, wake-word models, Spotify, sound
// effects, the desktop's fixed answers for the voice loop, and the music library.
#include "shell/app.hpp"
#include "shell/command_helpers.hpp"
#include "shell/registry.hpp"
#include "voice/music.hpp"
#include "voice/sfx.hpp"
#include "voice/speech.hpp"
#include "voice/spotify.hpp"
#include "voice/spotify_login.hpp"
#include "voice/wake_words.hpp"

#include <exception>

namespace qv {

namespace {
    using namespace voice;

    template <class T> CommandResult value_or(Result<T> r)
    {
        if (!r)
            return tl::unexpected(r.error());
        return OrderedJson(std::move(*r));
    }

    // The desktop has no native audio routing, ducking, playback or background service: these
    // answer the fixed facts of this platform once their arguments have been checked.
    void register_fixed_voice_commands(CommandRegistry& r)
    {
        auto nothing = [](Call&) -> CommandResult { return nullptr; };
        r.add<"voice_duck">(nothing);
        r.add<"voice_unduck">(nothing);
        r.add<"voice_stop">(nothing);
        r.add<"voice_background_start">(nothing);
        r.add<"voice_background_stop">(nothing);
        r.add<"voice_keep_music">([](Call&, bool) -> CommandResult { return nullptr; });
        r.add<"voice_route">([](Call&) -> CommandResult { return "speakers"; });
        r.add<"voice_outputs">(
            [](Call&) -> CommandResult { return "choice=auto;active=speakers;outputs=auto:Automatic"; });
        r.add<"voice_set_output">([](Call&, const std::string&) -> CommandResult { return ""; });
        r.add<"voice_play">([](Call&, const std::string&, std::optional<std::int32_t>) -> CommandResult {
            return fail("native voice playback is an Android route");
        });
        r.add<"mic_permission">([](Call&) -> CommandResult { return "granted"; });
        r.add<"request_mic_permission">([](Call&) -> CommandResult { return "granted"; });
        r.add<"voice_background_state">(
            [](Call&) -> CommandResult { return "running=0;notifications=granted;battery=exempt;why="; });
        r.add<"voice_background_fix">([](Call&, const std::string&) -> CommandResult {
            return fail("battery and notification settings are Android screens");
        });
    }

    void register_speech_commands(CommandRegistry& r)
    {
        r.add<"voice_speak">([](Call& c, std::string text, std::optional<std::string> voice) -> CommandResult {
            return value_or(speak(text, voice, c.app().timings.get<SpeechTiming>()));
        });
        r.add<"voice_transcribe">([](Call& c, std::string audio) -> CommandResult {
            return value_or(transcribe(audio, c.app().timings.get<SpeechTiming>()));
        });
        r.add<"voice_keys">([](Call& c) -> CommandResult { return value_or(voice_keys(c.app().platform)); });
        r.add<"wake_keyword">(
            [](Call&, std::optional<std::string> name) -> CommandResult { return read_wake_keyword(name); });
        r.add<"install_wake_keyword">([](Call&, std::string name, std::string keyword) -> CommandResult {
            return value_or(install_wake_keyword(name, keyword));
        });
    }

    void register_spotify_commands(CommandRegistry& r)
    {
        r.add<"spotify_set_client_id">(
            [](Call&, std::string client_id) -> CommandResult { return null_or(set_spotify_client_id(client_id)); });
        r.add<"spotify_status">([](Call&) -> CommandResult { return spotify_status(); });
        r.add<"spotify_access_token">([](Call&) -> CommandResult { return value_or(spotify_access_token()); });
        r.add<"spotify_logout">([](Call&) -> CommandResult {
            delete_creds();
            return nullptr;
        });
        r.add<"spotify_login_start">([](Call& c) -> CommandResult {
            auto desktop = c.app().desktop;
            return spotify_login_start(c.app().tasks, [desktop](const std::string& url) {
                // The page shows the address as well, so a browser that fails to open is no failure.
                if (desktop)
                    (void)desktop->open_url(url);
            });
        });
        r.add<"spotify_login_poll">([](Call&) -> CommandResult { return value_or(spotify_login_poll()); });
        r.add<"spotify_login_cancel">([](Call&) -> CommandResult {
            spotify_login_cancel();
            return nullptr;
        });
    }

    const SfxTiming& sfx_limits(Call& c) { return c.app().timings.get<SfxTiming>(); }

    void register_sfx_commands(CommandRegistry& r)
    {
        r.add<"sfx_local">([](Call&) -> CommandResult { return OrderedJson(sfx_local()); });
        r.add<"sfx_read">(
            [](Call&, std::string name, std::string take) -> CommandResult { return value_or(sfx_read(name, take)); });
        r.add<"sfx_available">([](Call& c) -> CommandResult { return value_or(sfx_available(sfx_limits(c))); });
        r.add<"sfx_settings_get">([](Call& c) -> CommandResult { return value_or(sfx_settings_get(sfx_limits(c))); });
        r.add<"sfx_settings_put">([](Call& c, OrderedJson settings) -> CommandResult {
            return null_or(sfx_settings_put(settings, sfx_limits(c)));
        });
        r.add<"sfx_generate">(
            [](Call& c, std::string name, std::string take, std::string prompt, double seconds) -> CommandResult {
                return null_or(sfx_generate(name, take, prompt, seconds, sfx_limits(c)));
            });
        r.add<"sfx_sync">([](Call& c) -> CommandResult { return value_or(sfx_sync(sfx_limits(c))); });
        r.add<"sfx_reset">([](Call& c) -> CommandResult { return null_or(sfx_reset(sfx_limits(c))); });
    }

    void register_music_commands(CommandRegistry& r)
    {
        r.add<"audio_places">([](Call&) -> CommandResult { return audio_places(); });
        r.add<"audio_pick_folder">([](Call& c) -> CommandResult {
            auto desktop = c.app().desktop;
            return guarded("dialog", [desktop]() -> CommandResult {
                if (!desktop)
                    return nullptr;
                auto chosen = desktop->pick_folder("Choose a music folder");
                if (!chosen)
                    return nullptr;
                return *chosen;
            });
        });
        r.add<"audio_list">([](Call&, std::string dir) -> CommandResult {
            return guarded("listing", [&]() -> CommandResult {
                auto listing = list_audio_folder(dir);
                if (!listing)
                    return tl::unexpected(listing.error());
                return to_json(*listing);
            });
        });
        r.add<"audio_scan">([](Call&, std::string dir, std::optional<std::uint32_t> limit) -> CommandResult {
            return guarded("scan", [&]() -> CommandResult {
                auto scan = scan_audio_tree(dir, limit);
                if (!scan)
                    return tl::unexpected(scan.error());
                return to_json(*scan);
            });
        });
        r.add<"audio_bytes">([](Call&, std::string path) -> CommandResult {
            return guarded("read", [&]() -> CommandResult {
                auto bytes = read_audio_file(path);
                if (!bytes)
                    return tl::unexpected(bytes.error());
                // Raw bytes: the window layer hands them to the page as the response body.
                return OrderedJson::binary(std::move(*bytes));
            });
        });
        r.add<"audio_library">([](Call&) -> CommandResult { return to_json(ScanResult {}); });
        r.add<"audio_permission">([](Call&) -> CommandResult { return "granted"; });
        r.add<"audio_request_permission">([](Call&) -> CommandResult { return "granted"; });
    }
} // namespace

void register_voice_commands(CommandRegistry& r)
{
    register_fixed_voice_commands(r);
    register_speech_commands(r);
    register_spotify_commands(r);
    register_sfx_commands(r);
    register_music_commands(r);
}

} // namespace qv
