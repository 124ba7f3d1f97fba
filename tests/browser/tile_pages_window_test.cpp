// What a page in a browser tile may make the application do, over the real main window under a
// private X server: frames inside it neither steer the tile's address and spinner nor raise its
// intents, it writes no file into the person's folders, and it opens pop-ups only from a click.
#include "browser/devtools.hpp"
#include "browser/page_actions.hpp"
#include "core/fs.hpp"
#include "desktop/framework.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"
#include "tile_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::desktop;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Ten pop-ups asked for while loading, a frame that loads once the page has, and a link that
// asks for its target to be saved.
const char* kPage = R"HTML(<!doctype html><html><body>
<a id="save" href="/saved" download="qv-payload-link.bin">save</a>
<iframe id="fr"></iframe>
<script>
for (let i = 0; i < 10; i++) window.open('/auto' + i);
window.addEventListener('load', () => setTimeout(() => { document.getElementById('fr').src = '/frame'; }, 0));
</script></body></html>)HTML";

// The frame navigates itself to an intent address, then says it did. The word goes out as a
// keep-alive request, which outlives the frame's document: the frame's own navigation (to an
// address the engine cannot show) may end that document before the request reaches the site.
const char* kFrame = R"HTML(<!doctype html><html><body><a id="go" href="qv-tile://open-youtube?v=fromframe">go</a>
<script>
document.getElementById('go').click();
fetch('/frame-tried', { keepalive: true });
</script></body></html>)HTML";

// Files the tile's page managed to have written anywhere under the test's throw-away folders.
std::vector<std::string> payload_files()
{
    std::vector<std::string> out;
    const char* root = std::getenv("QV_TEST_ROOT");
    if (!root)
        return out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->path().filename().string().rfind("qv-payload", 0) == 0)
            out.push_back(it->path().string());
    }
    return out;
}

// A handler that answers with the page `body`.
auto html(const char* body)
{
    return [body](const fake::Request&) { return fake::Response::text(body, 200, "text/html"); };
}

// A picture whose answer never comes: the page's load goes on.
fake::Response picture_never_sent(const fake::Request&)
{
    auto r = fake::Response::text("", 200, "image/png");
    r.hang = true;
    return r;
}

void run_child(const std::string& name)
{
    run_child_test("TilePagesChild." + name, { { "QV_TILE_PAGES_CHILD", "1" } }, temp_dir() + "/child.log");
}

} // namespace

TEST(TilePagesChild, WhatAPageMayDo)
{
    if (!std::getenv("QV_TILE_PAGES_CHILD"))
        GTEST_SKIP() << "runs only inside TilePages.WhatAPageMayDo";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform site;
    auto attachment = [](const char* name) {
        return [name](const fake::Request&) {
            auto r = fake::Response::text("payload", 200, "application/octet-stream");
            r.headers.emplace_back("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
            return r;
        };
    };
    site.on("GET", "/page", html(kPage), true);
    site.on("GET", "/frame", html(kFrame), true);
    site.on("GET", "/frame-tried", html(""), true);
    site.on("GET", "/next", html("<!doctype html><p>next</p>"), true);
    site.on(
        "GET", "/go",
        [&](const fake::Request&) {
            fake::Response r = fake::Response::text("", 302);
            r.headers.emplace_back("Location", site.base_url() + "/file");
            return r;
        },
        true);
    site.on("GET", "/file", attachment("qv-payload-redirect.bin"), true);
    site.on("GET", "/saved", attachment("qv-payload-saved.bin"), true);
    site.on("GET", "/save-clicked", html(""), true);
    const std::string page = site.base_url() + "/page";

    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> failures;
    std::thread worker;
    AppBuilder builder;
    builder.manage_states();
    builder.setup([&](App& app) {
        worker = std::thread([&, a = &app] {
            App& app = *a;
            auto& desktop = *app.desktop;
            auto check = [&](bool ok, const std::string& what) {
                if (!ok) {
                    std::lock_guard lock(mutex);
                    failures.push_back(what);
                }
                return ok;
            };
            auto count = [&](const std::function<bool(const std::string&, const Json&)>& pred) {
                std::lock_guard lock(mutex);
                return std::count_if(
                    events.begin(), events.end(), [&](const auto& e) { return pred(e.first, e.second); });
            };
            auto nav = [&](const std::string& url, bool loading) {
                return [url, loading](const std::string& e, const Json& p) {
                    return e == "browser:nav" && p.value("url", "") == url && p.value("loading", !loading) == loading;
                };
            };
            auto record = [&](const std::string& e, const OrderedJson& p) {
                std::lock_guard lock(mutex);
                events.emplace_back(e, Json::parse(dump_json(p)));
            };
            auto run = [&] {
                if (!check(desktop.open_tile("main", "browser-t", page, 0, 0, 500, 400, record).has_value(), "open"))
                    return;
                if (!check(eventually([&] { return count(nav(page, false)) > 0; }), "the page never loaded"))
                    return;

                // Pop-ups asked for while loading, without a click, are not passed on: the load's
                // end comes after them.
                check(count([](auto& e, auto&) { return e == "browser:popup"; }) == 0, "pop-ups without a click");
                (void)desktop.run_in_tile("browser-t", "window.open('/asked')");
                check(eventually([&] { return count([](auto& e, auto&) { return e == "browser:popup"; }) == 1; }),
                    "no pop-up from a click");

                // The frame loads after the page and navigates itself to an intent address: no
                // address, spinner or intent of the tile follows it. The tile script's own intent,
                // asked for after the frame's, marks the point by which the frame's would be in.
                check(site.wait_for_requests("/frame-tried", 1, 60s), "the frame never tried");
                (void)desktop.run_in_tile("browser-t", "window.__qvTile.openYouTube('fromtop', '')");
                check(eventually([&] {
                    return count([](auto& e, auto& p) {
                        return e == "browser:tile-intent" && p.value("video", "") == "fromtop";
                    }) == 1;
                }),
                    "no intent from the top page");
                check(count([](auto& e, auto& p) {
                    return e == "browser:tile-intent" && p.value("video", "") != "fromtop";
                }) == 0,
                    "an intent from the frame");
                check(count([](auto& e, auto& p) {
                    return e == "browser:nav" && p.value("url", "").find("/frame") != std::string::npos;
                }) == 0,
                    "the frame's navigation reached the tile's address");
                check(count([](auto& e, auto& p) {
                    return e == "browser:nav" && p.value("url", "").rfind("qv-tile:", 0) == 0;
                }) == 0,
                    "an intent address reached the tile's address");
                Json last;
                {
                    std::lock_guard lock(mutex);
                    for (const auto& [e, p] : events)
                        if (e == "browser:nav")
                            last = p;
                }
                check(last.value("loading", true) == false, "the spinner is left on: " + last.dump());

                // A redirect to an attachment fails in the tile; a link that asks to save writes
                // nothing either.
                (void)desktop.run_in_tile("browser-t", "location.href = '/go'");
                check(site.wait_for_requests("/file", 1, 60s), "the attachment was never asked for");
                check(eventually([&] {
                    std::lock_guard lock(mutex);
                    auto start = std::find_if(events.begin(), events.end(),
                        [&](const auto& e) { return nav(site.base_url() + "/file", true)(e.first, e.second); });
                    return start != events.end() && std::any_of(start, events.end(), [](const auto& e) {
                        return e.first == "browser:nav" && e.second.value("loading", true) == false;
                    });
                }),
                    "the redirected load never ended");
                check(desktop.tile_address("browser-t").value_or("") == page,
                    "the tile left its page for " + desktop.tile_address("browser-t").value_or(""));
                // The download is ended as soon as it starts, which on a busy machine can be before
                // its request goes out: what shows that the click happened is the page's own
                // request after it.
                (void)desktop.run_in_tile(
                    "browser-t", "document.getElementById('save').click(); fetch('/save-clicked');");
                check(site.wait_for_requests("/save-clicked", 1, 60s), "the saved link was never clicked");
                // Any file would be written within moments of its answer; none may appear.
                check(!eventually([&] { return !payload_files().empty(); }, 5s),
                    "a page wrote " + (payload_files().empty() ? std::string("?") : payload_files().front()));
                // The tile still shows its page and answers.
                (void)desktop.navigate_tile("browser-t", site.base_url() + "/next");
                check(eventually([&] { return count(nav(site.base_url() + "/next", false)) > 0; }),
                    "the tile no longer navigates");
            };
            run();
            desktop.request_exit(0);
        });
    });
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    auto app = builder.build(std::move(*ctx), RunOptions {});
    ASSERT_TRUE(app) << app.error().message;
    int code = (*app)->run([](App&, const RunEvent&) {});
    worker.join();
    EXPECT_EQ(code, 0);
    std::lock_guard lock(mutex);
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    (void)app->release();
}

TEST(TilePages, WhatAPageMayDo) { run_child("WhatAPageMayDo"); }

namespace {

// A page whose load never ends (its picture never comes), which asks for ten pop-ups at once and
// moves within itself between them, the way `step` says.
const char* kBoundPage = R"HTML(<!doctype html><html><body><img src="/never">
<button id="go" style="position:absolute;left:10px;top:10px;width:100px;height:40px">go</button><script>
window.go = (step) => { for (let i = 0; i < 10; i++) { window.open('/pop' + i); step(i); } };
document.getElementById('go').onclick = () => go((i) => history.pushState({}, '', '/bound/click' + i));
</script></body></html>)HTML";

// A page that asks for a video tile through the tile script every 150 ms from its start, twenty
// times, with nobody's gesture; then says so.
const char* kIntentsPage = R"HTML(<!doctype html><html><body><script>
if (location.search === '?auto') {
  let n = 0;
  const t = setInterval(() => {
    window.__qvTile.openYouTube('auto' + n);
    if (++n === 20) { clearInterval(t); fetch('/auto-done'); }
  }, 150);
}
</script></body></html>)HTML";

} // namespace

// A page opens tiles on the canvas (pop-ups, video intents) only with a gesture, and at most three
// per document whatever it does within itself; a new document starts afresh.
TEST(TilePagesChild, OpeningTiles)
{
    if (!std::getenv("QV_TILE_PAGES_CHILD"))
        GTEST_SKIP() << "runs only inside TilePages.OpeningTiles";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform site;
    site.on("GET", "/bound", html(kBoundPage), true);
    site.on("GET", "/intents", html(kIntentsPage), true);
    site.on("GET", "/auto-done", html(""), true);
    site.on("GET", "/never", picture_never_sent, true);

    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events; // the tile's id in the payload
    run_window_app([&](App& app, GtkWindow*, const Check& check) {
        auto& desktop = *app.desktop;
        auto count = [&](const std::string& tile, const std::function<bool(const std::string&, const Json&)>& pred) {
            std::lock_guard lock(mutex);
            return std::count_if(events.begin(), events.end(),
                [&](const auto& e) { return e.second.value("id", "") == tile && pred(e.first, e.second); });
        };
        auto popups
            = [&](const std::string& tile) { return count(tile, [](auto& e, auto&) { return e == "browser:popup"; }); };
        auto intents = [&](const std::string& tile, const std::string& prefix) {
            return count(tile, [&](auto& e, auto& p) {
                return e == "browser:tile-intent" && p.value("video", "").rfind(prefix, 0) == 0;
            });
        };
        auto open = [&](const std::string& tile, const std::string& url) {
            return desktop
                .open_tile("main", "browser-" + tile, url, 0, 0, 500, 400,
                    [&, tile](const std::string& e, const OrderedJson& p) {
                        Json j = Json::parse(dump_json(p));
                        j["id"] = tile;
                        std::lock_guard lock(mutex);
                        events.emplace_back(e, j);
                    })
                .has_value();
        };
        auto eval = [&](const std::string& tile, const std::string& expr) { return page_value(app, tile, expr); };
        // The page shown is `search`'s and its script has run.
        auto showing = [&](const std::string& tile, const std::string& search, const std::string& ready) {
            return eventually(
                [&] { return eval(tile, "location.search + ' ' + typeof " + ready) == "\"" + search + " function\""; });
        };
        // Every request the page made before now has reached the window: a move within the
        // page, asked for after them, is told after them.
        auto settled = [&](const std::string& tile, const std::string& mark) {
            (void)eval(tile, "new Promise((r) => setTimeout(r, 0)).then(() => { location.hash = '" + mark + "'; })");
            return eventually([&] {
                return count(tile, [&](auto& e, auto& p) {
                    return e == "browser:nav" && p.value("url", "").find("#" + mark) != std::string::npos;
                }) > 0;
            });
        };

        // Ten pop-ups from one gesture, with the page moving within itself between them:
        // three tiles, however it moves.
        struct Row {
            const char* moves;
            const char* step;
        };
        for (const Row& row : { Row { "history.pushState", "(i) => history.pushState({}, '', '/bound/p' + i)" },
                 Row { "history.replaceState", "(i) => history.replaceState({}, '', '/bound/r' + i)" },
                 Row { "a fragment", "(i) => { location.hash = 'f' + i; }" }, Row { "nothing", "() => {}" } }) {
            std::string tile = std::string("b-") + row.moves;
            std::replace(tile.begin(), tile.end(), ' ', '-');
            std::replace(tile.begin(), tile.end(), '.', '-');
            if (!check(open(tile, site.base_url() + "/bound?" + tile) && showing(tile, "?" + tile, "go"),
                    std::string(row.moves) + ": the page never came"))
                continue;
            (void)eval(tile, std::string("go(") + row.step + ")");
            check(popups(tile) == 3, std::string(row.moves) + ": " + std::to_string(popups(tile)) + " pop-ups");
        }

        // The platform's click does the same, and a new document of the tile may open three more.
        if (check(
                open("click", site.base_url() + "/bound?one") && showing("click", "?one", "go"), "no page to click")) {
            auto clicked = browser::browser_act(app, { .act = "click", .tile = "click", .x = 50, .y = 30 });
            check(clicked.value("ok", false), "click: " + clicked.dump());
            check(popups("click") == 3, "one click: " + std::to_string(popups("click")) + " pop-ups");
            (void)desktop.navigate_tile("browser-click", site.base_url() + "/bound?two");
            if (check(showing("click", "?two", "go"), "the next page never came")) {
                (void)eval("click", "go(() => {})");
                check(popups("click") == 6, "a new page: " + std::to_string(popups("click") - 3) + " pop-ups");
            }
        }

        // Video intents without a gesture open nothing; with one they share the pop-ups' three.
        if (check(open("v", site.base_url() + "/intents?auto") && showing("v", "?auto", "__qvTile.openYouTube"),
                "the intents page never came")) {
            check(site.wait_for_requests("/auto-done", 1, 60s), "the page never finished asking");
            check(settled("v", "auto"), "no mark after the page's own intents");
            check(intents("v", "auto") == 0, std::to_string(intents("v", "auto")) + " intents without a gesture");
            (void)eval("v", "window.open('/a'); window.open('/b'); window.__qvTile.openYouTube('g1', 'one')");
            check(eventually([&] { return intents("v", "g1") == 1; }), "no intent with a gesture");
            (void)eval("v", "window.__qvTile.openYouTube('g2', 'two')");
            check(settled("v", "fourth"), "no mark after the fourth ask");
            check(popups("v") == 2 && intents("v", "g2") == 0,
                "beyond three: " + std::to_string(popups("v")) + " pop-ups, intents "
                    + std::to_string(intents("v", "g")));
            (void)desktop.navigate_tile("browser-v", site.base_url() + "/intents?next");
            if (check(showing("v", "?next", "__qvTile.openYouTube"), "the next intents page never came")) {
                (void)eval("v", "window.__qvTile.openYouTube('g3', 'three')");
                check(eventually([&] { return intents("v", "g3") == 1; }), "no intent on a new page");
            }
        }
    });
}

TEST(TilePages, OpeningTiles) { run_child("OpeningTiles"); }

namespace {

// A loaded page with frames of every kind for the rows below to navigate.
const char* kFramesPage = R"HTML(<!doctype html><html><body>
<iframe id="fr" name="fn" src="/frame-a"></iframe><iframe id="slow"></iframe><iframe id="other"></iframe>
<object id="ob" data="/frame-a" type="text/html"></object>
<form id="fm" action="/frame-b" target="fn"></form>
</body></html>)HTML";

} // namespace

// However a frame inside a loaded page navigates, the tile's address and spinner stay with the
// top page: only the top frame's loads turn loading on.
TEST(TilePagesChild, FramesLeaveTheSpinner)
{
    if (!std::getenv("QV_TILE_PAGES_CHILD"))
        GTEST_SKIP() << "runs only inside TilePages.FramesLeaveTheSpinner";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform site;
    site.on("GET", "/top", html(kFramesPage), true);
    site.on("GET", "/frame-a", html("<!doctype html><p>a <a id='l' href='/frame-b'>b</a>"), true);
    site.on("GET", "/frame-b", html("<!doctype html><p>b"), true);
    site.on("GET", "/frame-slow", html("<!doctype html><p>slow <img src='/never'>"), true);
    site.on(
        "GET", "/frame-redirect",
        [&](const fake::Request&) {
            auto r = fake::Response::text("", 302);
            r.headers.emplace_back("Location", site.base_url() + "/frame-b");
            return r;
        },
        true);
    site.on("GET", "/never", picture_never_sent, true);
    const std::string page = site.base_url() + "/top";

    std::mutex mutex;
    std::vector<Json> navs;
    run_window_app([&](App& app, GtkWindow*, const Check& check) {
        auto& desktop = *app.desktop;
        auto record = [&](const std::string& e, const OrderedJson& p) {
            if (e != "browser:nav")
                return;
            std::lock_guard lock(mutex);
            navs.push_back(Json::parse(dump_json(p)));
        };
        auto seen = [&](const std::string& url, bool loading) {
            std::lock_guard lock(mutex);
            return std::any_of(navs.begin(), navs.end(),
                [&](const Json& n) { return n.value("url", "") == url && n.value("loading", !loading) == loading; });
        };
        auto eval = [&](const std::string& expr) { return page_value(app, "t", expr); };
        if (!check(desktop.open_tile("main", "browser-t", page, 0, 0, 500, 400, record).has_value(), "open")
            || !check(eventually([&] { return seen(page, false); }), "the page never loaded"))
            return;
        {
            std::lock_guard lock(mutex);
            navs.clear();
        }
        struct Row {
            const char* what;
            std::string script;
            const char* frame_url; // where the frame ends up (its load done)
        };
        std::string localhost = "location.origin.replace('127.0.0.1', 'localhost')";
        std::vector<Row> rows {
            { "a new address", "fr.src = '/frame-b'", "/frame-b" },
            { "its own link", "fr.contentDocument.getElementById('l').click()", "/frame-b" },
            { "its own fragment", "fr.contentWindow.location.hash = 'x'", "/frame-b#x" },
            { "its own history", "fr.contentWindow.history.pushState({}, '', '/frame-c')", "/frame-c" },
            { "a form aimed at it", "fm.submit()", "/frame-b" },
            { "a window opened into it", "window.open('/frame-a', 'fn')", "/frame-a" },
            { "a redirect", "fr.src = '/frame-redirect'", "/frame-b" },
            { "a reload", "fr.contentWindow.location.reload()", nullptr },
            { "a load that never ends", "slow.src = '/frame-slow'", nullptr },
            { "another origin", "other.src = " + localhost + " + '/frame-a'", nullptr },
            { "another origin's next page", "other.src = " + localhost + " + '/frame-b'", nullptr },
            { "an object's new data", "ob.data = '/frame-b'", nullptr },
            { "a document written into it", "fr.contentDocument.open(); fr.contentDocument.write('<p>w')", nullptr },
        };
        int n = 0;
        for (const auto& row : rows) {
            (void)eval(row.script);
            if (row.frame_url)
                check(eventually([&] {
                    return eval("fr.contentWindow.location.pathname + fr.contentWindow.location.search "
                                "+ fr.contentWindow.location.hash")
                        == "\"" + std::string(row.frame_url) + "\"";
                }),
                    std::string(row.what) + ": the frame never got there");
            // A move of the top page after the row marks when the row's news is in.
            std::string mark = "mark" + std::to_string(++n);
            (void)eval("new Promise((r) => setTimeout(r, 0)).then(() => { location.hash = '" + mark + "'; })");
            check(eventually([&] { return seen(page + "#" + mark, false); }), std::string(row.what) + ": no mark");
            std::vector<Json> told;
            {
                std::lock_guard lock(mutex);
                told.swap(navs);
            }
            const Json& last = told.back();
            check(last.value("loading", true) == false && last.value("url", "") == page + "#" + mark,
                std::string(row.what) + ": the tile was told " + last.dump());
            for (const auto& nav : told)
                check(nav.value("url", "").find("/frame-") == std::string::npos,
                    std::string(row.what) + ": a frame's address reached the tile: " + nav.dump());
        }
    });
}

TEST(TilePages, FramesLeaveTheSpinner) { run_child("FramesLeaveTheSpinner"); }

namespace {

// A frame that moves on to a second page a moment after the top page has loaded.
const char* kLateFramePage
    = R"HTML(<iframe id=f src="/inner.html" width=100 height=50></iframe>)HTML"
      R"HTML(<script>setTimeout(()=>{document.getElementById("f").src="/inner2.html"},800)</script>)HTML";

} // namespace

// A frame that navigates after its page has loaded leaves the tile's spinner off: the last word
// the tile has is its top page, loaded.
TEST(TilePagesChild, LateFrameNavigationEndsLoaded)
{
    if (!std::getenv("QV_TILE_PAGES_CHILD"))
        GTEST_SKIP() << "runs only inside TilePages.LateFrameNavigationEndsLoaded";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform site;
    site.on("GET", "/frame.html", html(kLateFramePage), true);
    site.on("GET", "/inner.html", html("<p>inner"), true);
    site.on("GET", "/inner2.html", html("<p>inner 2"), true);
    const std::string page = site.base_url() + "/frame.html";

    std::mutex mutex;
    std::vector<Json> navs;
    run_window_app([&](App& app, GtkWindow*, const Check& check) {
        auto record = [&](const std::string& e, const OrderedJson& p) {
            if (e != "browser:nav")
                return;
            std::lock_guard lock(mutex);
            navs.push_back(Json::parse(dump_json(p)));
        };
        auto last = [&] {
            std::lock_guard lock(mutex);
            return navs.empty() ? Json() : navs.back();
        };
        const Json loaded { { "url", page }, { "loading", false } };
        if (!check(app.desktop->open_tile("main", "browser-t", page, 0, 0, 300, 200, record).has_value(), "open"))
            return;
        check(eventually([&] {
            return page_value(app, "t",
                       "(() => { const d = document.getElementById('f').contentDocument;"
                       " return d.location.pathname + ' ' + d.readyState; })()")
                == "\"/inner2.html complete\"";
        }),
            "the frame never reached its second page");
        // News of the frame's load comes before the page answers this, and the tile has had the
        // last word once the answer is in.
        (void)page_value(app, "t", "new Promise((r) => setTimeout(r, 200))");
        check(eventually([&] { return last() == loaded; }, 10s), "the tile was last told " + last().dump());
        (void)page_value(app, "t", "new Promise((r) => setTimeout(r, 200))");
        check(last() == loaded, "afterwards the tile was told " + last().dump());
        std::lock_guard lock(mutex);
        for (const auto& nav : navs)
            check(nav.value("url", "") == page, "another address reached the tile: " + nav.dump());
    });
}

TEST(TilePages, LateFrameNavigationEndsLoaded) { run_child("LateFrameNavigationEndsLoaded"); }
