#include "core/encode.hpp"
#include "shell/signed_account.hpp"
#include "shell/token.hpp"
#include "support/platform_env.hpp"
#include "voice/sfx.hpp"
#include "voice_fixture.hpp"

#include <algorithm>
#include <fstream>

namespace qv::test {
namespace {

    using fake::Request;
    using fake::Response;
    namespace fs = std::filesystem;

    std::string clip(std::size_t n, char fill = 'm') { return std::string(n, fill); }

    class SfxTest : public VoiceFixture {
    protected:
        void SetUp() override
        {
            VoiceFixture::SetUp();
            // The server's token is the account of person A.
            ASSERT_TRUE(record_account(server.base_url(), person_a));
            cache = account_cache(person_a);
            fs::remove_all(data_folder() / "accounts");
            fs::remove_all(data_folder() / "sfx");
        }
        void TearDown() override
        {
            (void)forget_account();
            VoiceFixture::TearDown();
        }

        fs::path account_cache(const Json& me) const
        {
            return data_folder() / "accounts" / account_short_id(account_key(server.base_url(), me)) / "sfx";
        }

        std::vector<std::string> cache_files() const
        {
            std::vector<std::string> names;
            if (fs::exists(cache))
                for (const auto& e : fs::directory_iterator(cache))
                    names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        }

        fs::path cache;
        const Json person_a = { { "id", "a" }, { "email", "a@x.test" } };
        const Json person_b = { { "id", "b" }, { "email", "b@x.test" } };
    };

    TEST_F(SfxTest, GenerateStoresTheTakeAndReadReturnsIt)
    {
        std::string audio = clip(256, 'a');
        server.on(
            "POST", "/api/sfx/generate", [&](const Request&) { return Response::text(audio, 200, "audio/mpeg"); });
        EXPECT_TRUE(value_of(
            "sfx_generate", { { "name", "door-open" }, { "take", "b2" }, { "prompt", "creak" }, { "seconds", 2 } })
                        .is_null());
        auto reqs = server.requests_to("/api/sfx/generate");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].body, R"({"name":"door-open","seconds":2.0,"take":"b2","text":"creak"})");
        EXPECT_EQ(reqs[0].header("user-agent").value_or(""), "Quorvane/" QV_VERSION);
        EXPECT_EQ(cache_files(), std::vector<std::string>({ "door-open-b2.mp3" }));
        EXPECT_EQ(value_of("sfx_read", { { "name", "door-open" }, { "take", "b2" } }), base64_encode(audio));

        // A new generation of the same key replaces it; one that comes back short keeps the old.
        audio = clip(300, 'b');
        EXPECT_TRUE(value_of(
            "sfx_generate", { { "name", "door-open" }, { "take", "b2" }, { "prompt", "x" }, { "seconds", 1.5 } })
                        .is_null());
        EXPECT_EQ(value_of("sfx_read", { { "name", "door-open" }, { "take", "b2" } }), base64_encode(audio));
        std::string kept = audio;
        audio = clip(255);
        EXPECT_EQ(error_of("sfx_generate",
                      { { "name", "door-open" }, { "take", "b2" }, { "prompt", "x" }, { "seconds", 1 } }),
            "generated clip was empty");
        EXPECT_EQ(value_of("sfx_read", { { "name", "door-open" }, { "take", "b2" } }), base64_encode(kept));
        EXPECT_EQ(cache_files(), std::vector<std::string>({ "door-open-b2.mp3" }));

        server.reply("POST", "/api/sfx/generate", { { "error", "over quota" } }, 402);
        EXPECT_EQ(error_of("sfx_generate", { { "name", "a" }, { "take", "b" }, { "prompt", "x" }, { "seconds", 1 } }),
            "HTTP 402: over quota");

        server.clear_requests();
        for (const auto& [name, take] : std::vector<std::pair<std::string, std::string>> {
                 { "door-open", "b-2" }, { "door open", "b" }, { "../x", "a" }, { "a", "" + std::string("\xc3\xa9") } })
            EXPECT_EQ(
                error_of("sfx_generate", { { "name", name }, { "take", take }, { "prompt", "x" }, { "seconds", 1 } }),
                "bad sound name")
                << name << "/" << take;
        EXPECT_TRUE(server.requests().empty());
    }

    TEST_F(SfxTest, LocalListingAndReadRefusals)
    {
        fs::create_directories(cache);
        for (const char* name : { "a-b.mp3", "a-b.part", "A-B.MP3", ".mp3", "notes.txt" })
            std::ofstream(cache / name) << "x";
        auto local = value_of("sfx_local");
        std::vector<std::string> keys = local.get<std::vector<std::string>>();
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, std::vector<std::string>({ "", "a-b" }));

        EXPECT_EQ(error_of("sfx_read", { { "name", "x" }, { "take", "y" } }), os_error_text(ENOENT));
        // Names from the page never leave the cache folder.
        std::ofstream(data_folder() / "secret-a.mp3") << "private";
        EXPECT_EQ(error_of("sfx_read", { { "name", "../secret" }, { "take", "a" } }), "bad sound name");
    }

    TEST_F(SfxTest, SyncDownloadsMissingTakesOnlyAndSkipsHostileKeys)
    {
        Json list = { { "takes",
            { "ms-boom-a", 7, "nohyphen", "ms-boom-a", "..\\..\\evil-a", "../evil-b", "c:x-a", "bad-404", "short-a",
                "ok-%2e%2e" } } };
        server.reply("GET", "/api/sfx/takes", list);
        server.on("GET", "/api/sfx/takes/*", [](const Request& r) {
            if (r.path == "/api/sfx/takes/ms-boom/a")
                return Response::text(clip(400, 'x'), 200, "audio/mpeg");
            if (r.path == "/api/sfx/takes/short/a")
                return Response::text(clip(255), 200, "audio/mpeg");
            if (r.path == "/api/sfx/takes/ok/%252e%252e")
                return Response::text(clip(256), 200, "audio/mpeg");
            return Response::json({ { "error", "not found" } }, 404);
        });
        auto answer = value_of("sfx_sync");
        EXPECT_EQ(answer.dump(), OrderedJson({ "ms-boom-a", "ms-boom-a", "ok-%2e%2e" }).dump());
        EXPECT_EQ(server.requests_to("/api/sfx/takes/ms-boom/a").size(), 1u);
        EXPECT_EQ(server.requests_to("/api/sfx/takes/bad/404").size(), 1u);
        for (const auto& r : server.requests())
            EXPECT_EQ(r.path.find("evil"), std::string::npos) << r.path;
        EXPECT_EQ(cache_files(), std::vector<std::string>({ "ms-boom-a.mp3", "ok-%2e%2e.mp3" }));
        EXPECT_FALSE(fs::exists(data_folder() / "evil-b.mp3"));

        // Cached takes are not fetched again; a take deleted on the platform stays.
        server.clear_requests();
        server.reply("GET", "/api/sfx/takes", { { "takes", { "ms-boom-a" } } });
        EXPECT_EQ(value_of("sfx_sync").dump(), OrderedJson({ "ms-boom-a" }).dump());
        EXPECT_EQ(server.requests_to("/api/sfx/takes/ms-boom/a").size(), 0u);

        for (const Json& shape : { Json::array({ "a-b" }), Json { { "takes", "a-b" } } }) {
            server.reply("GET", "/api/sfx/takes", shape);
            EXPECT_EQ(value_of("sfx_sync").dump(), "[]");
        }
        server.reply("GET", "/api/sfx/takes", { { "error", "signed out" } }, 401);
        EXPECT_EQ(error_of("sfx_sync"), "HTTP 401: signed out");
    }

    TEST_F(SfxTest, BrokenDownloadKeepsNoPartialTake)
    {
        server.reply("GET", "/api/sfx/takes", { { "takes", { "cut-a" } } });
        server.on("GET", "/api/sfx/takes/cut/a", [](const Request&) {
            Response r = Response::text(clip(5000), 200, "audio/mpeg");
            r.cut_after = 1000;
            return r;
        });
        EXPECT_EQ(value_of("sfx_sync").dump(), "[]");
        EXPECT_EQ(cache_files(), std::vector<std::string>());
    }

    TEST_F(SfxTest, AvailabilitySettingsAndReset)
    {
        const std::pair<Response, bool> available[] = {
            { Response::json({ { "available", true } }), true },
            { Response::json({ { "available", "yes" } }), false },
            { Response::json(Json::array()), false },
            { Response::json({ { "available", true } }, 500), false },
        };
        for (const auto& [reply, want] : available) {
            server.on("GET", "/api/sfx/available", [&](const Request&) { return reply; });
            EXPECT_EQ(value_of("sfx_available"), want) << reply.body;
        }
        server.on("GET", "/api/sfx/available", [](const Request&) { return Response::text("{"); });
        EXPECT_EQ(error_of("sfx_available"), "error decoding response body");

        Json settings = { { "volume", 0.4 }, { "sounds", { { "click", "a" } } } };
        server.reply("GET", "/api/sfx/settings", settings);
        EXPECT_EQ(Json(value_of("sfx_settings_get")), settings);
        server.reply("GET", "/api/sfx/settings", { { "error", "forbidden" } }, 403);
        EXPECT_EQ(value_of("sfx_settings_get").dump(), "{}");

        server.reply("PUT", "/api/sfx/settings", Json::object());
        EXPECT_TRUE(value_of("sfx_settings_put", { { "settings", settings } }).is_null());
        EXPECT_EQ(server.requests_to("/api/sfx/settings").back().json(), settings);
        // Members go out in the page's order.
        EXPECT_TRUE(value_of("sfx_settings_put", { { "settings", { { "volume", 1 }, { "sounds", 2 } } } }).is_null());
        EXPECT_EQ(server.requests_to("/api/sfx/settings").back().body, R"({"volume":1,"sounds":2})");
        server.reply("PUT", "/api/sfx/settings", { { "error", "forbidden" } }, 403);
        EXPECT_EQ(error_of("sfx_settings_put", { { "settings", nullptr } }), "HTTP 403: forbidden");

        fs::create_directories(cache / "sub");
        for (const char* name : { "a-b.mp3", "a-b.part", "other" })
            std::ofstream(cache / name) << "x";
        server.reply("DELETE", "/api/sfx/takes", Json::object(), 500);
        EXPECT_TRUE(value_of("sfx_reset").is_null());
        EXPECT_EQ(server.requests_to("/api/sfx/takes").size(), 1u);
        EXPECT_EQ(cache_files(), std::vector<std::string>({ "sub" }));

        clear_token();
        std::ofstream(cache / "x-y.mp3") << "x";
        server.clear_requests();
        EXPECT_TRUE(value_of("sfx_reset").is_null());
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(cache_files(), std::vector<std::string>({ "sub" }));
        EXPECT_EQ(error_of("sfx_available"), "not authenticated");
        EXPECT_EQ(error_of("sfx_sync"), "not authenticated");
    }

    // Two people on one machine, A then B then A: each hears only takes made for their own
    // account, each account's takes are fetched for it, and the takes of the old machine-wide
    // folder are never used for anybody.
    TEST_F(SfxTest, EachAccountKeepsItsOwnTakes)
    {
        const std::string token_a = server.token();
        auto sign_in = [&](const Json& me, const std::string& token) {
            server.set_token(token);
            store_token(token);
            ASSERT_TRUE(record_account(server.base_url(), me));
        };
        fs::create_directories(data_folder() / "sfx");
        std::ofstream(data_folder() / "sfx" / "click-a.mp3") << clip(300, 'o');
        server.reply("GET", "/api/sfx/takes", { { "takes", { "click-a" } } });
        // The platform's take of the key is each account's own.
        server.on("GET", "/api/sfx/takes/click/a", [](const Request& r) {
            bool b = r.header("authorization").value_or("") == "Bearer tok-b";
            return Response::text(clip(300, b ? 'b' : 'a'), 200, "audio/mpeg");
        });
        server.on("POST", "/api/sfx/generate", [](const Request&) { return Response::text(clip(300, 'g'), 200, "audio/mpeg"); });
        auto local = [&] {
            auto keys = value_of("sfx_local").get<std::vector<std::string>>();
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        auto read_click = [&] { return call("sfx_read", { { "name", "click" }, { "take", "a" } }); };
        auto downloads = [&] { return server.requests_to("/api/sfx/takes/click/a").size(); };

        struct Step {
            const char* who;
            std::vector<std::string> local_before; // what sfx_local lists before the sync
            bool generate; // generates "door-x" after the sync
            std::vector<std::string> local_after;
            char heard; // the bytes of click-a it reads
            std::size_t downloads; // downloads of click-a so far
        };
        const Step steps[] = {
            { "A", {}, false, { "click-a" }, 'a', 1 },
            { "B", {}, true, { "click-a", "door-x" }, 'b', 2 },
            { "A", { "click-a" }, false, { "click-a" }, 'a', 2 },
            { "B", { "click-a", "door-x" }, false, { "click-a", "door-x" }, 'b', 2 },
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.who);
            bool a = std::string(step.who) == "A";
            sign_in(a ? person_a : person_b, a ? token_a : "tok-b");
            EXPECT_EQ(local(), step.local_before);
            if (step.local_before.empty()) {
                EXPECT_EQ(test::error_text(read_click()), os_error_text(ENOENT));
            }
            EXPECT_EQ(value_of("sfx_sync").dump(), OrderedJson({ "click-a" }).dump());
            if (step.generate) {
                EXPECT_TRUE(value_of(
                    "sfx_generate", { { "name", "door" }, { "take", "x" }, { "prompt", "knock" }, { "seconds", 1 } })
                                .is_null());
            }
            EXPECT_EQ(local(), step.local_after);
            auto heard = read_click();
            ASSERT_TRUE(heard);
            EXPECT_EQ(*heard, base64_encode(clip(300, step.heard)));
            EXPECT_EQ(downloads(), step.downloads);
        }

        // Signed out: no takes at all.
        ASSERT_TRUE(forget_account());
        clear_token();
        EXPECT_EQ(local(), std::vector<std::string>());
        EXPECT_EQ(test::error_text(read_click()), "not authenticated");

        // B's reset empties B's folder only; the old folder is left as it was.
        sign_in(person_b, "tok-b");
        server.reply("DELETE", "/api/sfx/takes", Json::object());
        EXPECT_TRUE(value_of("sfx_reset").is_null());
        EXPECT_EQ(local(), std::vector<std::string>());
        EXPECT_TRUE(fs::exists(account_cache(person_a) / "click-a.mp3"));
        EXPECT_TRUE(fs::exists(data_folder() / "sfx" / "click-a.mp3"));
    }

    // A sync or a generation under way when another person signs in finishes for the account
    // it began for: with that account's token, into that account's folder.
    TEST_F(SfxTest, ASignInDuringASyncLeavesItWithItsAccount)
    {
        const std::string token_a = server.token();
        server.reply("GET", "/api/sfx/takes", { { "takes", { "one-a", "two-a" } } });
        server.on("GET", "/api/sfx/takes/one/a", [&](const Request&) {
            store_token("tok-b");
            (void)record_account(server.base_url(), person_b);
            return Response::text(clip(300, '1'), 200, "audio/mpeg");
        });
        server.on("GET", "/api/sfx/takes/two/a", [](const Request&) { return Response::text(clip(300, '2'), 200, "audio/mpeg"); });
        EXPECT_EQ(value_of("sfx_sync").dump(), OrderedJson({ "one-a", "two-a" }).dump());
        ASSERT_EQ(server.requests_to("/api/sfx/takes/two/a").size(), 1u);
        EXPECT_EQ(server.requests_to("/api/sfx/takes/two/a")[0].header("authorization"), "Bearer " + token_a);
        EXPECT_EQ(cache_files(), std::vector<std::string>({ "one-a.mp3", "two-a.mp3" }));
        EXPECT_FALSE(fs::exists(account_cache(person_b) / "one-a.mp3"));
        EXPECT_FALSE(fs::exists(account_cache(person_b) / "two-a.mp3"));

        // The same for a generation.
        ASSERT_TRUE(record_account(server.base_url(), person_a));
        store_token(token_a);
        server.on("POST", "/api/sfx/generate", [&](const Request&) {
            store_token("tok-b");
            (void)record_account(server.base_url(), person_b);
            return Response::text(clip(300, 'g'), 200, "audio/mpeg");
        });
        EXPECT_TRUE(
            value_of("sfx_generate", { { "name", "gen" }, { "take", "a" }, { "prompt", "p" }, { "seconds", 1 } }).is_null());
        EXPECT_TRUE(fs::exists(cache / "gen-a.mp3"));
        EXPECT_FALSE(fs::exists(account_cache(person_b) / "gen-a.mp3"));
    }

} // namespace
} // namespace qv::test
