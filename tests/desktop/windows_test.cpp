// Windows opened at run time through the desktop services, in this test process under a
// private X server: an app window (a float) gets the page interface and its start script; a
// preview window on a remote page gets neither the interface nor the app's scheme.
#include "desktop/backdrop.hpp"
#include "desktop/framework.hpp"
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"

#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace qv;
using namespace qv::desktop;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

const char* kRemotePage = R"HTML(<!doctype html><html><body><script>
(async () => {
  const out = { qv: typeof window.__QV__, handler: !!(window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.qv), float: typeof window.__float };
  try { await fetch("quorvane://localhost/index.html"); out.scheme = "reachable"; }
  catch (e) { out.scheme = "blocked"; }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

// Reports every app page that loads, with its start script's value.
const char* kProbe = R"JS(
window.addEventListener("DOMContentLoaded", () => {
  window.__QV__.invoke("plugin:app|name").then((name) =>
    window.__QV__.emit("test:loaded", { label: window.__QV__.label, float: window.__float ?? null, name }));
});
)JS";

} // namespace

// Runs in a process of its own (started by the test below): GTK and WebKit live in it.
TEST(WindowsChild, RunTimeWindowsGetTheirOwnAccess)
{
    if (!std::getenv("QV_WINDOWS_CHILD"))
        GTEST_SKIP() << "runs only inside Windows.RunTimeWindowsGetTheirOwnAccess";
    auto x = own_display();
    ASSERT_TRUE(x);

    fake::FakePlatform remote;
    remote.on(
        "GET", "/preview", [](const fake::Request&) { return fake::Response::text(kRemotePage, 200, "text/html"); },
        true);
    remote.on(
        "POST", "/report", [](const fake::Request&) { return fake::Response::json(Json::object()); }, true);

    std::mutex mutex;
    std::vector<Json> loaded;
    std::string worker_error;
    std::thread worker;

    AppBuilder builder;
    builder.plugin(window_state_plugin()).plugin(opener_plugin()).plugin(dialog_plugin()).plugin(notification_plugin());
    builder.manage_states();
    builder.setup([&](App& app) {
        app.events.subscribe([&](const std::string& e, const Json& p) {
            if (e == "test:loaded") {
                std::lock_guard lock(mutex);
                loaded.push_back(p);
            }
        });
        // Window calls from a worker thread, as command bodies make them.
        worker = std::thread([&, desktop = app.desktop] {
            auto fail_with = [&](const std::string& what) {
                std::lock_guard lock(mutex);
                worker_error = what;
            };
            WindowSpec fl;
            fl.label = "float-chat";
            fl.url = "index.html?float=chat";
            fl.init_script = "window.__float = \"chat\";";
            fl.width = 300;
            fl.height = 200;
            if (!desktop->open_window(fl))
                fail_with("float window not opened");
            if (desktop->open_window(fl))
                fail_with("a second window with the same label was opened");
            WindowSpec pv;
            pv.label = "test-myproj";
            pv.url = remote.base_url() + "/preview";
            pv.remote = true;
            if (!desktop->open_window(pv))
                fail_with("preview window not opened");
            if (!desktop->window_exists("test-myproj") || desktop->window_exists("nope"))
                fail_with("window_exists is wrong");
            if (!desktop->set_window_bounds("float-chat", 10, 20, 320, 240))
                fail_with("bounds");
            if (!remote.wait_for_requests("/report", 1, 120s))
                fail_with("the preview page never reported");
            auto deadline = std::chrono::steady_clock::now() + 120s;
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    bool both = loaded.size() >= 2;
                    if (both || std::chrono::steady_clock::now() > deadline)
                        break;
                }
                std::this_thread::sleep_for(50ms);
            }
            if (!desktop->close_window("test-myproj"))
                fail_with("close");
            desktop->request_exit(0);
        });
    });
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    RunOptions options;
    options.test_page_script = kProbe;
    auto app = builder.build(std::move(*ctx), options);
    ASSERT_TRUE(app) << app.error().message;
    int code = (*app)->run([](App&, const RunEvent&) {});
    worker.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(worker_error, "");

    std::lock_guard lock(mutex);
    std::map<std::string, Json> by_label;
    for (const auto& j : loaded)
        by_label[j["label"].get<std::string>()] = j;
    ASSERT_TRUE(by_label.count("main"));
    ASSERT_TRUE(by_label.count("float-chat"));
    EXPECT_EQ(by_label["float-chat"]["float"], "chat");
    EXPECT_EQ(by_label["float-chat"]["name"], "Quorvane");
    EXPECT_EQ(by_label["main"]["float"], nullptr);

    auto report = remote.requests_to("/report").at(0).json();
    EXPECT_EQ(report["qv"], "undefined") << dump_json(report);
    EXPECT_EQ(report["handler"], false) << dump_json(report);
    EXPECT_EQ(report["scheme"], "blocked") << dump_json(report);
    (void)app->release(); // like the application itself: windows live until the process ends
}

TEST(Windows, RunTimeWindowsGetTheirOwnAccess)
{
    std::string dir = temp_dir();
    run_child_test("WindowsChild.*", { { "QV_WINDOWS_CHILD", "1" } }, dir + "/child.log", 400s);
}

// A window asking for transparency is clear only on a composited screen with an RGBA visual; on
// any other screen it is opaque, never an RGBA window whose clear parts show black.
TEST(Backdrop, ClearOnlyWhereAScreenBlendsIt)
{
    struct Case {
        const char* name;
        bool transparent, composited, rgba;
        bool want_rgba, want_keep;
        double want_alpha;
    };
    const Case cases[] = {
        { "an ordinary window is left alone", false, true, true, false, true, 1 },
        { "an ordinary window without a compositor too", false, false, false, false, true, 1 },
        { "transparent on a composited screen: clear", true, true, true, true, false, 0 },
        { "transparent, no compositor: opaque", true, false, true, false, false, 1 },
        { "transparent, composited but no RGBA visual: opaque", true, true, false, false, false, 1 },
        { "transparent, neither: opaque", true, false, false, false, false, 1 },
    };
    for (const auto& c : cases) {
        Backdrop b = window_backdrop(c.transparent, c.composited, c.rgba);
        EXPECT_EQ(b.rgba_visual, c.want_rgba) << c.name;
        EXPECT_EQ(b.keep_view_background, c.want_keep) << c.name;
        EXPECT_EQ(b.alpha, c.want_alpha) << c.name;
        // The opaque fallback is a dark panel, never black and never white.
        if (!b.rgba_visual && !b.keep_view_background) {
            EXPECT_GT(b.red + b.green + b.blue, 0) << c.name;
            EXPECT_LT(b.red + b.green + b.blue, 0.5) << c.name;
        }
    }
}
