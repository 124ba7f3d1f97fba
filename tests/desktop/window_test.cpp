// The real window under a private X server: quorvane opens its main window on the embedded
// pages, the page calls the back end through the real web view, and a remote page shown in
// an app window reaches no command. One application process per test, with time limits.
#include "desktop_support.hpp"
#include "fakeplatform/fake_platform.hpp"

#include "core/fs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Upper limit of every wait: generous, for loaded machines; a passing run waits far less.
constexpr auto kLimit = 120s;

// Injected into the app's pages (test mode only): asks the back end through __QV__ and sends
// its report as an event, again whenever the test asks ("test:ask": the test may connect
// before or after the page is done); moves the window to a remote page only once the test
// acknowledges the report ("test:ack"), so nothing depends on how fast either side is.
std::string probe_script(const std::string& remote_url)
{
    return R"JS(
(() => {
  if (location.protocol !== "quorvane:") return;
  const q = window.__QV__;
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  let report = null;
  let left = false;
  q.listen("test:ask", () => { if (report) q.emit("test:probe", report); });
  q.listen("test:ack", () => {
    if (left || !report) return;
    left = true;
    location.href = )JS"
        + dump_json(Json(remote_url)) + R"JS(;
  });
  window.addEventListener("DOMContentLoaded", async () => {
    const r = { label: q.label, transport: q.transport };
    r.selfInfo = await settle(q.invoke("self_info"));
    r.version = await settle(q.invoke("plugin:app|version"));
    r.unknown = await settle(q.invoke("no_such_command", { a: 1 }));
    const head = await fetch("/no/such/page", { method: "HEAD" });
    r.head = { status: head.status, type: head.headers.get("content-type") };
    const page = await fetch("/index.html");
    r.index = { status: page.status, type: page.headers.get("content-type"), length: (await page.text()).length };
    r.notificationGranted = typeof Notification === "function" && Notification.permission === "granted";
    r.webgl = !!document.createElement("canvas").getContext("webgl2");
    report = r;
    await q.emit("test:probe", report);
  });
})();
)JS";
}

// The remote page: looks for any way into the application and reports what it found.
const char* kRemotePage = R"HTML(<!doctype html><html><head><title>remote</title></head><body>
<script>
(async () => {
  const out = { qv: typeof window.__QV__, event: typeof window.__QV_EVENT__ };
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  out.handler = !!h;
  if (h) {
    try {
      out.reply = await h.postMessage(JSON.stringify({ key: "guess", cmd: "self_info", args: {} }));
    } catch (e) { out.reply = "error: " + e; }
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script></body></html>)HTML";

} // namespace

TEST(Window, MainWindowAnswersThroughTheWebViewAndKeepsRemotePagesOut)
{
    auto x = Xvfb::start();
    ASSERT_TRUE(x) << "Xvfb did not start";

    fake::FakePlatform remote;
    remote.on("GET", "/remote.html", [](const fake::Request&) { return fake::Response::text(kRemotePage, 200, "text/html"); }, true);
    remote.on("POST", "/report", [](const fake::Request&) { return fake::Response::json(Json::object()); }, true);

    std::string dir = temp_dir();
    {
        std::ofstream(dir + "/probe.js") << probe_script(remote.base_url() + "/remote.html");
    }
    auto child = Child::spawn({ QV_EXECUTABLE },
        { { "DISPLAY", x->display() }, { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" },
            { "QUORVANE_TEST_PAGE_SCRIPT", dir + "/probe.js" }, { "QUORVANE_HEADLESS", "0" },
            { "LIBGL_ALWAYS_SOFTWARE", "1" } },
        dir + "/app.log");
    ASSERT_TRUE(child);
    auto bridge = wait_for_bridge_file(dir + "/bridge.json", kLimit);
    ASSERT_TRUE(bridge) << read_file(dir + "/app.log").value_or("");

    // The bridge connection listens for the page's report, which travels as an event. Its
    // subscription stands once the connection is open; a page that finished before that
    // answers the ask, one that finishes later sends its report anyway.
    WsClient ws;
    ASSERT_TRUE(ws.connect(bridge->port, bridge->token, "main"));
    ws.send({ { "emit", "test:ask" }, { "payload", nullptr } });
    std::optional<Json> report;
    auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!report && std::chrono::steady_clock::now() < deadline) {
        auto m = ws.receive(kLimit);
        if (!m)
            break;
        if ((*m)["event"] == "test:probe")
            report = (*m)["payload"];
    }
    EXPECT_EQ((*report)["label"], "main");
    EXPECT_EQ((*report)["transport"], "webview");
    EXPECT_EQ((*report)["selfInfo"],
        (Json { { "ok", true }, { "value", { { "project", "launcher" }, { "version", QV_VERSION } } } }));
    EXPECT_EQ((*report)["version"], (Json { { "ok", true }, { "value", QV_VERSION } }));
    EXPECT_EQ((*report)["unknown"], (Json { { "ok", false }, { "error", "Command no_such_command not found" } }));
    EXPECT_EQ((*report)["head"], (Json { { "status", 200 }, { "type", "text/html" } }));
    EXPECT_EQ((*report)["index"]["type"], "text/html");
    EXPECT_GT((*report)["index"]["length"].get<int>(), 0);
    EXPECT_EQ((*report)["notificationGranted"], true);
    // GL on the processor: the app's pages go without WebGL, so the terminals draw with the DOM.
    EXPECT_EQ((*report)["webgl"], false);

    // The screenshot for people to look at.
    auto shot = Child::spawn({ "import", "-window", "root", std::string(QV_BINARY_DIR) + "/desktop-window.png" },
        { { "DISPLAY", x->display() } });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->wait_for(kLimit), std::optional<int>(0));
    ws.send({ { "emit", "test:ack" }, { "payload", nullptr } });

    // The remote page in the same window finds no interface and is refused by the handler.
    ASSERT_TRUE(remote.wait_for_requests("/report", 1, kLimit));
    auto got = remote.requests_to("/report").at(0).json();
    EXPECT_EQ(got["qv"], "undefined") << dump_json(got);
    EXPECT_EQ(got["event"], "undefined") << dump_json(got);
    if (got["handler"] == true) {
        auto reply = parse_json_lenient(got["reply"].get<std::string>());
        ASSERT_TRUE(reply) << dump_json(got);
        EXPECT_EQ((*reply)["ok"], false);
        EXPECT_EQ((*reply)["error"], "this page may not call the application");
    }

    child->signal(SIGTERM);
    EXPECT_EQ(child->wait_for(kLimit), std::optional<int>(0));
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    auto state = read_file(std::string(data) + "/com.quorvane.launcher/.window-state.json");
    ASSERT_TRUE(state) << "window state saved at exit";
    EXPECT_NE(state->find("\"main\""), std::string::npos);
}
