// A browser tile over the real main window under a private X server: a loopback page opens,
// reports its navigation, asks for pop-ups both ways and for a video through the tile script,
// is muted, and cannot reach the application's message handler or scheme; then a page is
// evaluated, clicked, typed into and photographed the way the platform's canvas asks for it.
#include "browser/devtools.hpp"
#include "core/encode.hpp"
#include "core/fs.hpp"
#include "desktop/framework.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "local/canvas_requests.hpp"
#include "shell/app.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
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

// Every click and key the page sees, with whether the engine marked it as real input.
const char* kActionPage = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; background: #fff; } button { position: absolute; left: 40px; top: 30px; width: 120px; height: 50px; }
input { position: absolute; left: 40px; top: 120px; width: 200px; }
</style></head><body><button id="b">press</button><input id="i"><script>
window.seen = [];
document.getElementById('b').addEventListener('click', (e) => seen.push({ kind: 'click', trusted: e.isTrusted, x: e.clientX, y: e.clientY }));
document.getElementById('i').addEventListener('keydown', (e) => seen.push({ kind: 'key', trusted: e.isTrusted, key: e.key }));
</script></body></html>)HTML";

// Runs one TilesChild test in a process of its own (GTK allows one application per process).
void run_child(const std::string& name)
{
    run_child_test("TilesChild." + name, { { "QV_TILES_CHILD", "1" } }, temp_dir() + "/child.log");
}

} // namespace

TEST(TilesChild, ATileOverTheMainWindow)
{
    if (!std::getenv("QV_TILES_CHILD"))
        GTEST_SKIP() << "runs only inside Tiles.ATileOverTheMainWindow";
    auto x = own_display();
    ASSERT_TRUE(x);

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
        worker = std::thread([&, a = &app, desktop = app.desktop] {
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
            auto muted = browser::tile_mute(*a, "browser-t1", true);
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

TEST(Tiles, ATileOverTheMainWindow) { run_child("ATileOverTheMainWindow"); }

TEST(TilesChild, PageActions)
{
    if (!std::getenv("QV_TILES_CHILD"))
        GTEST_SKIP() << "runs only inside Tiles.PageActions";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform site;
    site.on(
        "GET", "/actions", [](const fake::Request&) { return fake::Response::text(kActionPage, 200, "text/html"); },
        true);
    test::use_platform(site);

    std::mutex mutex;
    std::vector<std::string> failures;
    std::thread worker;
    AppBuilder builder;
    builder.manage_states();
    builder.setup([&](App& app) {
        app.local.client_id.set("c-window");
        worker = std::thread([&, appp = &app] {
            App& a = *appp;
            auto check = [&](bool ok, const std::string& what) {
                if (ok)
                    return;
                std::lock_guard lock(mutex);
                failures.push_back(what);
            };
            auto eval = [&](const std::string& expr) {
                auto r = browser::page_evaluate(a, "t 1", expr);
                return r ? *r : "ERROR " + r.error().message;
            };
            std::atomic<bool> loaded { false };
            std::string page = site.base_url() + "/actions";
            auto events = [&](const std::string& e, const Json& p) {
                if (e == "browser:nav" && p.value("loading", true) == false)
                    loaded = true;
            };
            check(a.desktop->open_tile("main", "browser-t-1", page, 0, 0, 400, 300, events).has_value(), "open");
            for (int i = 0; i < 600 && !loaded; ++i)
                std::this_thread::sleep_for(50ms);
            check(loaded, "the page never finished loading");

            // Values, statements, a throw, undefined, an awaited promise.
            check(eval("1 + 1") == "2", "1 + 1: " + eval("1 + 1"));
            check(eval("undefined") == "null", "undefined");
            check(eval("Promise.resolve({ b: [1, 'x'], a: null })") == R"({"a":null,"b":[1,"x"]})", "promise");
            check(eval("var q = 5; q * 2;") == "10", "statements: " + eval("var q = 5; q * 2;"));
            std::string threw = eval("null.x");
            check(threw.rfind("ERROR the page threw: \"TypeError", 0) == 0, "throw: " + threw);
            check(eval("(() => { throw 'plain'; })()") == "ERROR the page threw: \"plain\"", "thrown text");
            check(eval("Math.unknown()").find("TypeError") != std::string::npos, "not a function");
            // The page never answers: the caller gives up after the (shortened) wait.
            a.timings.get<browser::BrowserTiming>().devtools_wait = 1500ms;
            check(eval("new Promise(() => {})") == "ERROR the page did not answer in time", "never settles");
            a.timings.get<browser::BrowserTiming>() = {};
            // No film on this page.
            check(eval(browser::video_script("probe", 0)) == R"({"found":false})", "video probe");
            check(eval("1") == "1", "the page still answers after the time-out");

            // A click and typing, as the platform's canvas asks for them.
            local::browser_request(a, "r-click", "click", "t 1", "", "left", 60, 50);
            (void)eval("document.getElementById('i').focus()");
            local::browser_request(a, "r-type", "type", "t 1", "h\xC3\xA9llo", "left", 0, 0);
            local::browser_request(a, "r-key", "key", "t 1", "enter", "left", 0, 0);
            // The page saw real input: a trusted click on its button, trusted keys in its field.
            std::string seen = eval("window.seen");
            check(seen.find(R"({"kind":"click","trusted":true,"x":60,"y":50})") != std::string::npos, "click " + seen);
            check(seen.find(R"("trusted":false)") == std::string::npos, "untrusted input " + seen);
            check(seen.find(R"("key":"Enter")") != std::string::npos, "enter " + seen);
            check(eval("document.getElementById('i').value") == "\"h\xC3\xA9llo\"",
                "typed " + eval("document.getElementById('i').value"));
            local::browser_request(a, "r-shot", "screenshot", "t 1", "", "left", 0, 0);
            local::browser_request(a, "r-reload", "reload", "t 1", "", "left", 0, 0);
            auto results = site.requests_to("/api/clients/result");
            check(results.size() == 5, "five answers");
            std::map<std::string, Json> by_id;
            for (const auto& r : results) {
                auto j = r.json();
                by_id[j.value("requestId", "")] = j;
            }
            check(by_id["r-click"]
                    == Json({ { "clientId", "c-window" }, { "detail", "left click at 60, 50" }, { "ok", true },
                        { "requestId", "r-click" } }),
                "click answer " + by_id["r-click"].dump());
            check(by_id["r-type"].value("detail", "") == "typed 5 characters", "type " + by_id["r-type"].dump());
            check(by_id["r-key"].value("detail", "") == "pressed enter", "key " + by_id["r-key"].dump());
            Json shot = by_id["r-shot"];
            check(shot.value("ok", false) && shot.value("width", 0) == 400 && shot.value("height", 0) == 300
                    && shot.value("url", "") == page,
                "shot " + shot.value("detail", shot.value("error", "")));
            auto bytes = base64_decode(shot.value("image", ""));
            check(bytes && bytes->rfind("\x89PNG", 0) == 0, "a PNG");
            check(by_id["r-reload"].value("detail", "") == "reloaded " + page, "reload");
            a.desktop->request_exit(0);
        });
    });
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    auto app = builder.build(std::move(*ctx), RunOptions {});
    ASSERT_TRUE(app) << app.error().message;
    int code = (*app)->run([](App&, const RunEvent&) {});
    worker.join();
    EXPECT_EQ(code, 0);
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    (void)app->release();
}

TEST(Tiles, PageActions) { run_child("PageActions"); }
