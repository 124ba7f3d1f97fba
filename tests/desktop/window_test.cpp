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

// Injected into the app's pages (test mode only): asks the back end through __QV__, reports
// by an event, then moves the window to a remote page.
std::string probe_script(const std::string& remote_url)
{
    return R"JS(
(() => {
  if (location.protocol !== "quorvane:") return;
  const q = window.__QV__;
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
  window.addEventListener("DOMContentLoaded", async () => {
    const report = { label: q.label, transport: q.transport };
    report.selfInfo = await settle(q.invoke("self_info"));
    report.version = await settle(q.invoke("plugin:app|version"));
    report.unknown = await settle(q.invoke("no_such_command", { a: 1 }));
    const head = await fetch("/no/such/page", { method: "HEAD" });
    report.head = { status: head.status, type: head.headers.get("content-type") };
    const page = await fetch("/index.html");
    report.index = { status: page.status, type: page.headers.get("content-type"), length: (await page.text()).length };
    report.notificationGranted = typeof Notification === "function" && Notification.permission === "granted";
    await q.emit("test:probe", report);
    setTimeout(() => { location.href = )JS"
        + dump_json(Json(remote_url)) + R"JS(; }, 300);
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
            { "QUORVANE_TEST_PAGE_SCRIPT", dir + "/probe.js" }, { "QUORVANE_HEADLESS", "0" } },
        dir + "/app.log");
    ASSERT_TRUE(child);
    auto bridge = wait_for_bridge_file(dir + "/bridge.json", 30s);
    ASSERT_TRUE(bridge) << read_file(dir + "/app.log").value_or("");

    // The bridge connection listens for the page's report, which travels as an event.
    WsClient ws;
    ASSERT_TRUE(ws.connect(bridge->port, bridge->token, "main"));
    std::optional<Json> report;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!report && std::chrono::steady_clock::now() < deadline) {
        auto m = ws.receive(60s);
        if (!m)
            break;
        if ((*m)["event"] == "test:probe")
            report = (*m)["payload"];
    }
    ASSERT_TRUE(report) << read_file(dir + "/app.log").value_or("");
    EXPECT_EQ((*report)["label"], "main");
    EXPECT_EQ((*report)["transport"], "webview");
    EXPECT_EQ((*report)["selfInfo"],
        (Json { { "ok", true }, { "value", { { "project", "launcher" }, { "version", "0.4.290" } } } }));
    EXPECT_EQ((*report)["version"], (Json { { "ok", true }, { "value", "0.4.290" } }));
    EXPECT_EQ((*report)["unknown"], (Json { { "ok", false }, { "error", "Command no_such_command not found" } }));
    EXPECT_EQ((*report)["head"], (Json { { "status", 200 }, { "type", "text/html" } }));
    EXPECT_EQ((*report)["index"]["type"], "text/html");
    EXPECT_GT((*report)["index"]["length"].get<int>(), 0);
    EXPECT_EQ((*report)["notificationGranted"], true);

    // The screenshot for people to look at.
    auto shot = Child::spawn({ "import", "-window", "root", std::string(QV_BINARY_DIR) + "/desktop-window.png" },
        { { "DISPLAY", x->display() } });
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->wait_for(30s), std::optional<int>(0));

    // The remote page in the same window finds no interface and is refused by the handler.
    ASSERT_TRUE(remote.wait_for_requests("/report", 1, 30s));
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
    EXPECT_EQ(child->wait_for(30s), std::optional<int>(0));
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    auto state = read_file(std::string(data) + "/com.quorvane.launcher/.window-state.json");
    ASSERT_TRUE(state) << "window state saved at exit";
    EXPECT_NE(state->find("\"main\""), std::string::npos);
}
