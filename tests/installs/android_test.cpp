#include "fixture.hpp"

#include "installs/android.hpp"
#include "shell/http.hpp"

using namespace qv;

TEST(AndroidRelease, FromRedirectTarget)
{
    auto r = android_release_from_location("https://h/dl/x/releases/2.1.0/assets/App-2.1.0.APK");
    ASSERT_TRUE(r);
    EXPECT_EQ(dump_json(release_to_json(*r)),
        R"({"version":"2.1.0","name":null,"notes":null,"created_at":null,"assets":[{"filename":"App-2.1.0.APK",)"
        R"("size":0,"sha256":null,"platform":"android-arm64","contentType":null}]})");
    for (std::string none : { "https://h/releases/1/a.apk?x=1", "https://h/dl/1/a.apk", "https://h/x/releases",
             "https://h/releases/1/a.zip", "https://h/releases/1/\x01.apk" })
        EXPECT_FALSE(android_release_from_location(none)) << none;
    // The last "releases" piece counts; empty pieces are dropped.
    EXPECT_EQ(android_release_from_location("/releases/1//releases//3/a.apk")->version, "3");
}

using Android = qv::test::InstallsFixture;

TEST_F(Android, Lookups)
{
    server.on(
        "GET", "/download/launcher-android",
        [](const fake::Request& r) {
            EXPECT_FALSE(r.header("authorization"));
            fake::Response res = fake::Response::text("", 302);
            res.headers.emplace_back("Location", "/dl/launcher/releases/3.0/assets/L.apk");
            return res;
        },
        true);
    EXPECT_EQ((*call("latest_apk_release"))["version"], "3.0");
    ASSERT_TRUE(delete_api_token());
    EXPECT_EQ((*call("project_apk_release", { { "project", "launcher" } }))["assets"][0]["filename"], "L.apk");
    EXPECT_EQ(error_of("project_apk_release", { { "project", "Launcher" } }), "not authenticated");
    ASSERT_TRUE(store_api_token(server.token()));
    server.reply("GET", "/download/launcher-android", Json::object(), 404);
    EXPECT_EQ(call("latest_apk_release")->dump(), "null");

    server.reply("GET", "/api/projects/my%2Fapp/releases",
        { { "releases",
            { { { "version", "2" }, { "assets", { { { "filename", "app.AppImage" }, { "platform", "linux-x64" } } } } },
                { { "version", "1" },
                    { "assets",
                        { { { "filename", "a.bin" }, { "platform", "Android-arm64" } },
                            { { "filename", "b" } } } } } } } });
    auto r = call("project_apk_release", { { "project", "my/app" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["version"], "1");
    EXPECT_EQ((*r)["assets"].size(), 2u);

    const std::string url = server.base_url() + "/api/projects/p/releases";
    server.reply("GET", "/api/projects/p/releases", Json::object(), 404);
    EXPECT_EQ(call("project_apk_release", { { "project", "p" } })->dump(), "null");
    server.reply("GET", "/api/projects/p/releases", { { "releases", Json::array() } });
    EXPECT_EQ(call("project_apk_release", { { "project", "p" } })->dump(), "null");
    server.on("GET", "/api/projects/p/releases",
        [](const fake::Request&) { return fake::Response::text(std::string(500, 'z'), 502); });
    EXPECT_EQ(error_of("project_apk_release", { { "project", "p" } }),
        "release list failed (502 Bad Gateway) at " + url + " \u2014 " + std::string(200, 'z'));
    server.on("GET", "/api/projects/p/releases", [](const fake::Request&) { return fake::Response::text(" \n", 500); });
    EXPECT_EQ(error_of("project_apk_release", { { "project", "p" } }),
        "release list failed (500 Internal Server Error) at " + url);
    server.reply("GET", "/api/projects/p/releases", { { "releases", nullptr } });
    EXPECT_EQ(error_of("project_apk_release", { { "project", "p" } }), kDecodeErrorText);

    EXPECT_EQ(error_of("stage_apk", { { "project", "p" }, { "version", "1" }, { "filename", "a.apk" } }),
        "APK download is only available on Android");
    EXPECT_EQ(error_of("install_apk", { { "project", "p" }, { "version", "1" }, { "filename", "a.apk" } }),
        "APK install is only available on Android");
    EXPECT_EQ(error_of("install_staged_apk", { { "path", "/x.apk" } }), "APK install is only available on Android");

    server.stop();
    EXPECT_EQ(error_of("project_apk_release", { { "project", "p" } }),
        "could not reach " + server.base_url() + ": " + send_error_text(url));
}
