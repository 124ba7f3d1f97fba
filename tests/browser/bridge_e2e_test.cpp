// The whole road of the platform's canvas working a browser tile, through the real program with
// its window layer under a private X server: a page opens a tile on a loopback page over the test
// bridge and hears its navigation; the platform then queues a click and a picture for the tile
// in its heartbeat answer, and the program answers both with the page's own evidence.
#include "core/encode.hpp"
#include "core/fs.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kLimit = 60s;

const char* kPage = R"HTML(<!doctype html><html><head><style>
html, body { margin: 0; } button { position: absolute; left: 20px; top: 20px; width: 200px; height: 80px; }
</style></head><body><button id="b">press</button><script>
document.getElementById('b').addEventListener('click', (e) => {
  fetch('/clicked', { method: 'POST', body: JSON.stringify({ trusted: e.isTrusted, x: e.clientX, y: e.clientY }) });
});
</script></body></html>)HTML";

} // namespace

TEST(BrowserBridge, APlatformRequestClicksAndPhotographsATile)
{
    auto x = Xvfb::start();
    ASSERT_TRUE(x);
    fake::FakePlatform site;
    site.on(
        "GET", "/page", [](const fake::Request&) { return fake::Response::text(kPage, 200, "text/html"); }, true);
    site.on(
        "POST", "/clicked", [](const fake::Request&) { return fake::Response::json(Json::object()); }, true);
    std::atomic<bool> ask { false };
    std::atomic<bool> asked { false };
    site.on("POST", "/api/clients/heartbeat", [&](const fake::Request&) {
        Json requests = Json::array();
        if (ask && !asked.exchange(true)) {
            requests.push_back({ { "id", "q-click" }, { "kind", "browser" }, { "tile", "docs" }, { "act", "click" },
                { "x", 120 }, { "y", 60 } });
            requests.push_back(
                { { "id", "q-shot" }, { "kind", "browser" }, { "tile", "docs" }, { "act", "screenshot" } });
        }
        return fake::Response::json(Json { { "requests", requests } });
    });
    use_platform(site);

    std::string dir = temp_dir();
    auto child = Child::spawn({ QV_EXECUTABLE },
        { { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" }, { "DISPLAY", x->display() },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
        dir + "/app.log");
    ASSERT_TRUE(child);
    auto info = wait_for_bridge_file(dir + "/bridge.json", kLimit);
    ASSERT_TRUE(info) << read_file(dir + "/app.log").value_or("");
    WsClient ws;
    ASSERT_TRUE(ws.connect(info->port, info->token, "main"));

    std::string page = site.base_url() + "/page";
    ws.send({ { "id", 1 }, { "cmd", "browser_open" },
        { "args",
            { { "id", "docs" }, { "url", page }, { "x", 0 }, { "y", 0 }, { "width", 400 }, { "height", 300 } } } });
    bool opened = false, started = false, finished = false;
    std::string heard; // what the page was told and when, shown if the load never ends
    auto opening = std::chrono::steady_clock::now();
    auto deadline = opening + kLimit;
    while (!(opened && started && finished) && std::chrono::steady_clock::now() < deadline) {
        // A wait that runs out closes the connection: each wait is for the rest of the time.
        auto m = ws.receive(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!m)
            continue;
        auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opening);
        heard += std::to_string(after.count()) + " ms: " + m->dump().substr(0, 300) + "\n";
        if (m->value("id", 0) == 1) {
            EXPECT_EQ((*m)["value"], page) << m->dump();
            opened = true;
        } else if (m->value("event", "") == "browser:nav" && (*m)["payload"]["id"] == "docs"
            && (*m)["payload"]["url"] == page) {
            ((*m)["payload"]["loading"] == true ? started : finished) = true;
        }
    }
    ASSERT_TRUE(opened && started && finished)
        << opened << started << finished << "\n"
        << heard << "the page was asked for " << site.requests_to("/page").size() << " times\n"
        << "the application's processes:\n"
        << describe_process_tree(child->pid()) << "its log:\n"
        << read_file(dir + "/app.log").value_or("");

    // The platform asks; the program answers on its own.
    ask = true;
    ASSERT_TRUE(site.wait_for_requests("/api/clients/result", 2, kLimit)) << read_file(dir + "/app.log").value_or("");
    std::map<std::string, Json> answers;
    for (const auto& r : site.requests_to("/api/clients/result")) {
        auto j = r.json();
        answers[j.value("requestId", "")] = j;
    }
    EXPECT_EQ(answers["q-click"].value("detail", ""), "left click at 120, 60") << answers["q-click"].dump();
    EXPECT_EQ(answers["q-click"]["ok"], true);
    ASSERT_TRUE(site.wait_for_requests("/clicked", 1, kLimit));
    EXPECT_EQ(site.requests_to("/clicked").at(0).json(), (Json { { "trusted", true }, { "x", 120 }, { "y", 60 } }));

    const Json& shot = answers["q-shot"];
    EXPECT_EQ(shot["ok"], true) << shot.value("error", "");
    EXPECT_EQ(shot["width"], 400);
    EXPECT_EQ(shot["height"], 300);
    EXPECT_EQ(shot["url"], page);
    EXPECT_EQ(shot["detail"],
        "400\xC3\x97"
        "300 of "
            + page);
    auto png = base64_decode(shot.value("image", ""));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 4), "\x89PNG");
    EXPECT_FALSE(shot.contains("error"));

    child->signal(SIGTERM);
    EXPECT_TRUE(child->wait_for(kLimit));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The real program under a 1600×1000 X server with no window manager, nobody signed in: a page
// opens a tile on a page whose frame moves to a second page after it loaded. The tile's loading
// state follows its top page only: once the frame has moved on, the last word is loaded.
TEST(BrowserBridge, AFrameMovingOnLeavesTheTileLoaded)
{
    auto x = Xvfb::start("1600x1000x24");
    ASSERT_TRUE(x);
    fake::FakePlatform site;
    auto html = [](std::string body) {
        return [body](const fake::Request&) { return fake::Response::text(body, 200, "text/html"); };
    };
    site.on("GET", "/page.html",
        html(R"HTML(<iframe id=f src="/inner.html" width=100 height=50></iframe>)HTML"
             R"HTML(<script>setTimeout(()=>{document.getElementById("f").src="/inner2.html"},800)</script>)HTML"),
        true);
    site.on("GET", "/inner.html", html("<p>inner"), true);
    site.on("GET", "/inner2.html", html("<p>inner 2"), true);
    site.on("POST", "/api/clients/heartbeat",
        [](const fake::Request&) { return fake::Response::json(Json { { "requests", Json::array() } }); });
    use_platform(site);

    std::string dir = temp_dir();
    auto child = Child::spawn({ QV_EXECUTABLE },
        { { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" }, { "DISPLAY", x->display() },
            { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } },
        dir + "/app.log");
    ASSERT_TRUE(child);
    auto info = wait_for_bridge_file(dir + "/bridge.json", kLimit);
    ASSERT_TRUE(info) << read_file(dir + "/app.log").value_or("");
    WsClient ws;
    ASSERT_TRUE(ws.connect(info->port, info->token, "main"));

    std::string page = site.base_url() + "/page.html";
    ws.send({ { "id", 1 }, { "cmd", "browser_open" },
        { "args",
            { { "id", "f 1" }, { "url", page }, { "x", 100 }, { "y", 100 }, { "width", 300 }, { "height", 200 } } } });
    std::vector<Json> navs;
    std::string heard;
    auto opening = std::chrono::steady_clock::now();
    // Hears what comes within `until`.
    auto listen = [&](std::chrono::steady_clock::time_point until) {
        while (std::chrono::steady_clock::now() < until) {
            auto m = ws.receive(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
            if (!m)
                continue;
            auto after
                = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opening);
            if (m->value("event", "") != "browser:nav" || m->value("id", 0) == 1)
                heard += std::to_string(after.count()) + " ms, other: " + m->dump().substr(0, 300) + "\n";
            if (m->value("event", "") == "browser:nav" && (*m)["payload"]["id"] == "f 1") {
                navs.push_back((*m)["payload"]);
                heard += std::to_string(after.count()) + " ms: " + (*m)["payload"].dump() + "\n";
            }
        }
    };
    // The frame moves on about a second after the page loaded; then a spinner has 20 s to stop. A
    // wait that runs out closes the connection: one wait, to the end.
    listen(opening + 40s);
    ASSERT_FALSE(site.requests_to("/inner2.html").empty()) << heard << read_file(dir + "/app.log").value_or("");
    ASSERT_FALSE(navs.empty()) << heard;
    EXPECT_EQ(navs.back(), (Json { { "id", "f 1" }, { "url", page }, { "loading", false } })) << heard;
    for (const auto& nav : navs)
        EXPECT_EQ(nav.value("url", ""), page) << heard;

    child->signal(SIGTERM);
    EXPECT_TRUE(child->wait_for(kLimit));
    std::error_code ec;
    fs::remove_all(dir, ec);
}
