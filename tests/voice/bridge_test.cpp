// Every command of the voice module through the real program's test bridge: each answers from
// its body (never "not found"), and a track's bytes come as a binary body, not as JSON.
#include "desktop_support.hpp"
#include "shell/command_table.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;

std::optional<Json> reply_to(WsClient& ws, int id)
{
    for (;;) {
        auto m = ws.receive(kLimit);
        if (!m)
            return std::nullopt;
        if (m->contains("id") && (*m)["id"] == id)
            return m;
    }
}

} // namespace

TEST(VoiceBridge, EveryVoiceCommandAnswersFromItsBody)
{
    std::string dir = temp_dir();
    std::ofstream(dir + "/song.mp3", std::ios::binary) << std::string("ID3\x00\xff\x01", 6);
    auto child = Child::spawn({ QV_EXECUTABLE },
        { { "QUORVANE_HEADLESS", "1" }, { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" }, { "DISPLAY", "" } },
        dir + "/app.log");
    ASSERT_TRUE(child);
    auto info = wait_for_bridge_file(dir + "/bridge.json", kLimit);
    ASSERT_TRUE(info) << "no bridge file";
    WsClient ws;
    ASSERT_TRUE(ws.connect(info->port, info->token, "main"));

    const std::pair<const char*, Json> calls[] = {
        { "voice_speak", { { "text", "hi" } } },
        { "voice_transcribe", { { "audio", { 1, 2 } } } },
        { "voice_keys", Json::object() },
        { "wake_keyword", Json::object() },
        { "install_wake_keyword", { { "name", "nope" }, { "keyword", "" } } },
        { "spotify_set_client_id", { { "clientId", "" } } },
        { "spotify_status", Json::object() },
        { "spotify_login_start", Json::object() },
        { "spotify_login_poll", Json::object() },
        { "spotify_login_cancel", Json::object() },
        { "spotify_logout", Json::object() },
        { "spotify_access_token", Json::object() },
        { "sfx_local", Json::object() },
        { "sfx_read", { { "name", "a" }, { "take", "b" } } },
        { "sfx_available", Json::object() },
        { "sfx_settings_get", Json::object() },
        { "sfx_settings_put", { { "settings", Json::object() } } },
        { "sfx_generate", { { "name", "a b" }, { "take", "1" }, { "prompt", "x" }, { "seconds", 1 } } },
        { "sfx_sync", Json::object() },
        { "sfx_reset", Json::object() },
        { "voice_duck", Json::object() },
        { "voice_unduck", Json::object() },
        { "voice_keep_music", { { "on", true } } },
        { "voice_stop", Json::object() },
        { "voice_route", Json::object() },
        { "voice_outputs", Json::object() },
        { "voice_set_output", { { "id", "x" } } },
        { "voice_play", { { "b64", "" } } },
        { "mic_permission", Json::object() },
        { "request_mic_permission", Json::object() },
        { "voice_background_start", Json::object() },
        { "voice_background_stop", Json::object() },
        { "voice_background_state", Json::object() },
        { "voice_background_fix", { { "what", "battery" } } },
        { "audio_places", Json::object() },
        { "audio_pick_folder", Json::object() },
        { "audio_list", { { "dir", dir } } },
        { "audio_scan", { { "dir", dir } } },
        { "audio_library", Json::object() },
        { "audio_permission", Json::object() },
        { "audio_request_permission", Json::object() },
    };
    int id = 0;
    std::set<std::string> seen;
    for (const auto& [cmd, args] : calls) {
        ws.send({ { "id", ++id }, { "cmd", cmd }, { "args", args } });
        auto reply = reply_to(ws, id);
        ASSERT_TRUE(reply) << cmd;
        std::string text = dump_json(*reply);
        EXPECT_EQ(text.find("not found"), std::string::npos) << cmd << ": " << text;
        EXPECT_EQ(text.find("invalid args"), std::string::npos) << cmd << ": " << text;
        seen.insert(cmd);
    }
    // Signed out in this program: the platform commands say so rather than answer.
    ws.send({ { "id", ++id }, { "cmd", "voice_keys" }, { "args", Json::object() } });
    auto keys = reply_to(ws, id);
    ASSERT_TRUE(keys);
    EXPECT_EQ((*keys)["error"], "not authenticated");

    ws.send({ { "id", ++id }, { "cmd", "audio_bytes" }, { "args", { { "path", dir + "/song.mp3" } } } });
    auto bytes = reply_to(ws, id);
    ASSERT_TRUE(bytes);
    seen.insert("audio_bytes");
    ASSERT_TRUE((*bytes)["ok"].get<bool>()) << dump_json(*bytes);
    ASSERT_TRUE((*bytes).contains("blob")) << dump_json(*bytes);
    auto body = http_request(info->port, "GET", (*bytes)["blob"].get<std::string>() + "?token=" + info->token);
    EXPECT_EQ(body.status, 200);
    EXPECT_EQ(body.body, std::string("ID3\x00\xff\x01", 6));

    // All 42 voice, sound and music commands were reached.
    EXPECT_EQ(seen.size(), 42u);

    child->signal(SIGTERM);
    EXPECT_EQ(child->wait_for(kLimit), std::optional<int>(0));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
