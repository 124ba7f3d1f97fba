// A browser tile over the real main window under a private X server: a loopback page opens,
// reports its navigation, asks for pop-ups both ways and for a video through the tile script,
// is muted, and cannot reach the application's message handler or scheme.
#include "core/fs.hpp"
#include "desktop/framework.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::desktop;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

const char* kTilePage = R"HTML(<!doctype html><html><body><a id="blank" href="/blank" target="_blank">x</a><script>
(async () => {
  const out = { handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv),
    qv: typeof window.__QV__, tile: typeof (window.__qvTile && window.__qvTile.openYouTube) };
  try { await fetch("quorvane://localhost/index.html"); out.scheme = "reachable"; }
  catch (e) { out.scheme = "blocked"; }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

} // namespace

TEST(TilesChild, ATileOverTheMainWindow)
{
    if (!std::getenv("QV_TILES_CHILD"))
        GTEST_SKIP() << "runs only inside Tiles.ATileOverTheMainWindow";
    auto x = Xvfb::start();
    ASSERT_TRUE(x);
    setenv("DISPLAY", x->display().c_str(), 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    fake::FakePlatform site;
    site.on(
        "GET", "/page", [](const fake::Request&) { return fake::Response::text(kTilePage, 200, "text/html"); }, true);
    site.on(
        "POST", "/report", [](const fake::Request&) { return fake::Response::json(Json::object()); }, true);

    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::string worker_error;
    std::thread worker;
    auto seen = [&](auto pred) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                for (const auto& [e, p] : events)
                    if (pred(e, p))
                        return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };

    AppBuilder builder;
    builder.manage_states();
    builder.setup([&](App& app) {
        worker = std::thread([&, desktop = app.desktop] {
            auto fail_with = [&](const std::string& what) {
                std::lock_guard lock(mutex);
                if (worker_error.empty())
                    worker_error = what;
            };
            auto record = [&](const std::string& e, const Json& p) {
                std::lock_guard lock(mutex);
                events.emplace_back(e, p);
            };
            std::string page = site.base_url() + "/page";
            if (!desktop->open_tile("main", "browser-t1", page, 10, 20, 400, 300, record))
                fail_with("tile not opened");
            if (!desktop->tile_exists("browser-t1") || desktop->tile_exists("browser-t2"))
                fail_with("tile_exists is wrong");
            if (!seen([&](auto& e, auto& p) { return e == "browser:nav" && p["url"] == page && p["loading"] == true; }))
                fail_with("no navigation start");
            if (!seen(
                    [&](auto& e, auto& p) { return e == "browser:nav" && p["url"] == page && p["loading"] == false; }))
                fail_with("no load end");
            if (!site.wait_for_requests("/report", 1, 60s))
                fail_with("the tile page never reported");
            (void)desktop->run_in_tile("browser-t1", "window.open('" + site.base_url() + "/pop')");
            if (!seen([&](auto& e, auto& p) { return e == "browser:popup" && p["url"] == site.base_url() + "/pop"; }))
                fail_with("no pop-up from window.open");
            (void)desktop->run_in_tile("browser-t1", "document.getElementById('blank').click()");
            if (!seen([&](auto& e, auto& p) { return e == "browser:popup" && p["url"] == site.base_url() + "/blank"; }))
                fail_with("no pop-up from target=_blank");
            (void)desktop->run_in_tile("browser-t1", "window.__qvTile.openYouTube('abc_-1', 'A & B')");
            if (!seen([&](auto& e, auto& p) {
                    return e == "browser:tile-intent" && p["kind"] == "open-youtube" && p["video"] == "abc_-1"
                        && p["title"] == "A & B";
                }))
                fail_with("no tile intent");
            auto muted = desktop->mute_tile("browser-t1", true);
            if (!muted || !*muted)
                fail_with("mute not read back");
            if (desktop->tile_address("browser-t1").value_or("") != page)
                fail_with("address");
            if (!desktop->place_tile("browser-t1", 5, 5, 1, 1, true))
                fail_with("hide");
            (void)desktop->close_tile("browser-t1");
            if (desktop->tile_exists("browser-t1"))
                fail_with("still open after close");
            desktop->request_exit(0);
        });
    });
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    auto app = builder.build(std::move(*ctx), RunOptions {});
    ASSERT_TRUE(app) << app.error().message;
    int code = (*app)->run([](App&, const RunEvent&) {});
    worker.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(worker_error, "");
    {
        std::lock_guard lock(mutex);
        for (const auto& [e, p] : events) {
            if (e == "browser:nav") {
                EXPECT_EQ(p["url"].get<std::string>().rfind("qv-tile:", 0), std::string::npos) << "an intent navigated";
            }
        }
    }
    auto report = site.requests_to("/report").at(0).json();
    EXPECT_EQ(report["handler"], false) << report.dump();
    EXPECT_EQ(report["qv"], "undefined") << report.dump();
    EXPECT_EQ(report["tile"], "function") << report.dump();
    EXPECT_EQ(report["scheme"], "blocked") << report.dump();
    (void)app->release();
}

TEST(Tiles, ATileOverTheMainWindow)
{
    std::string dir = temp_dir();
    auto child = Child::spawn(
        { "/proc/self/exe", "--gtest_filter=TilesChild.*" }, { { "QV_TILES_CHILD", "1" } }, dir + "/child.log");
    ASSERT_TRUE(child);
    auto code = child->wait_for(300s);
    auto log = read_file(dir + "/child.log").value_or("");
    ASSERT_TRUE(code) << "timed out\n" << log;
    EXPECT_EQ(*code, 0) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}
