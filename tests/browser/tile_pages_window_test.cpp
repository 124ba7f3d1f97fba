// What a page in a browser tile may make the application do, over the real main window under a
// private X server: frames inside it neither steer the tile's address and spinner nor raise its
// intents, it writes no file into the person's folders, and it opens pop-ups only from a click.
#include "core/fs.hpp"
#include "desktop/framework.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"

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

// The frame navigates itself to an intent address, then says it did.
const char* kFrame = R"HTML(<!doctype html><html><body><a id="go" href="qv-tile://open-youtube?v=fromframe">go</a>
<script>
document.getElementById('go').click();
fetch('/frame-tried');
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
    auto html = [](const char* body) {
        return [body](const fake::Request&) { return fake::Response::text(body, 200, "text/html"); };
    };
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
                return std::count_if(events.begin(), events.end(), [&](const auto& e) { return pred(e.first, e.second); });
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
                check(eventually([&] {
                    return count([](auto& e, auto&) { return e == "browser:popup"; }) == 1;
                }),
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
                    auto start = std::find_if(events.begin(), events.end(), [&](const auto& e) {
                        return nav(site.base_url() + "/file", true)(e.first, e.second);
                    });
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
