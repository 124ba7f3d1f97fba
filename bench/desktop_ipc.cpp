// Round trip of a synchronous command (`self_info`) from the main page through the real web
// view's bridge (script message with reply, router, dispatcher, command body, reply), as a
// ratio to the cheapest script message with reply in the same web view: a second message
// handler, registered by this benchmark on the same page, that replies a constant at once.
//
// The back end drives every sample and times it with its own clock: the echo evaluates "1" in
// the page and waits for the result; the async echo runs an async function that returns at
// once (the wrapper every other sample pays too); the reference sample awaits one message to
// the constant handler; the command sample awaits `__QV__.invoke("self_info")`. The bridge's
// own cost is the command sample less the async echo, against the reference sample less the
// async echo, at the median and at p99 (goal <= 1.2 for both); the whole samples' ratio is
// printed beside it. The kinds are interleaved so that load on the machine spreads over all of
// them alike.
//
// Run headless: xvfb-run -a scripts/isolated.sh build/bench/bench_desktop_ipc [samples]
#include "desktop/context.hpp"
#include "desktop/framework.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::desktop;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmUp = 200;

enum class Kind { Echo, AsyncEcho, Reference, Command };
constexpr int kKinds = 4;

// The reference handler's name; the app's own bridge listens under another one.
constexpr const char* kReferenceHandler = "qvbenchref";

struct JsCall {
    bool done = false;
    std::string result; // the value as JSON text, or "error: ..."
};

void finished(GObject* source, GAsyncResult* res, gpointer data, bool async_fn)
{
    auto* call = static_cast<JsCall*>(data);
    GError* err = nullptr;
    JSCValue* v = async_fn ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err)
                           : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (v) {
        char* text = jsc_value_to_json(v, 0);
        call->result = text ? text : "null";
        g_free(text);
        g_object_unref(v);
    } else {
        call->result = std::string("error: ") + (err ? err->message : "no result");
    }
    if (err)
        g_error_free(err);
    call->done = true;
}

// Runs one script in the page and waits for its result, serving the main loop meanwhile.
std::string run_js(WebKitWebView* view, Kind kind, const char* body)
{
    JsCall call;
    if (kind == Kind::Echo)
        webkit_web_view_evaluate_javascript(
            view, body, -1, nullptr, nullptr, nullptr,
            +[](GObject* s, GAsyncResult* r, gpointer d) { finished(s, r, d, false); }, &call);
    else
        webkit_web_view_call_async_javascript_function(
            view, body, -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* s, GAsyncResult* r, gpointer d) { finished(s, r, d, true); }, &call);
    while (!call.done)
        g_main_context_iteration(nullptr, TRUE);
    return call.result;
}

const char* body_of(Kind kind)
{
    switch (kind) {
    case Kind::Echo:
        return "1";
    case Kind::AsyncEcho:
        return "return 1;";
    case Kind::Reference:
        return "const r = await window.webkit.messageHandlers.qvbenchref.postMessage(\"ping\"); return r;";
    case Kind::Command:
        return "const r = await window.__QV__.invoke(\"self_info\"); return r.version;";
    }
    return "";
}

struct Stats {
    double median_us = 0;
    double p99_us = 0;
};

Stats stats_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    return { at(0.5), at(0.99) };
}

// Keeps the person's own files out of reach unless the isolated runner already did; answers
// the folder to remove at the end (empty when none was made).
std::string private_home()
{
    if (std::getenv("QV_TEST_ROOT"))
        return {};
    std::string tmpl = "/tmp/qv-bench-ipc.XXXXXX";
    const char* root = mkdtemp(tmpl.data());
    if (!root)
        return {};
    std::string r = root;
    for (const char* sub : { "/home", "/data", "/config", "/cache" })
        g_mkdir_with_parents((r + sub).c_str(), 0700);
    setenv("HOME", (r + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (r + "/cache").c_str(), 1);
    return r;
}

// The cheapest possible handler: answers a constant string at once.
gboolean reply_constant(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "pong");
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
}

WebKitWebView* main_view(Application& application)
{
    for (auto& [label, win] : application.toplevels())
        if (label == "main")
            return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(win)));
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs a display; run it as: xvfb-run -a %s [samples]\n", argv[0]);
        return 2;
    }
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    std::string home = private_home();

    Application* application = nullptr;
    int status = 0;
    AppBuilder builder;
    builder.manage_states();
    builder.invoke_handler(&invoke_handler);
    builder.setup([&](App& app) {
        WebKitWebView* view = main_view(*application);
        if (!view) {
            std::fprintf(stderr, "no main window\n");
            status = 1;
            return app.desktop->request_exit(1);
        }
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kReferenceHandler, nullptr);
        g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kReferenceHandler).c_str(),
            G_CALLBACK(reply_constant), nullptr);
        // The page is ready once it has loaded and both the bridge and the reference stand.
        auto deadline = Clock::now() + std::chrono::seconds(120);
        while (run_js(view, Kind::AsyncEcho,
                   "return document.readyState === \"complete\" && typeof window.__QV__ === \"object\""
                   " && !!window.webkit.messageHandlers.qvbenchref;")
            != "true") {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "the main page never became ready\n");
                status = 1;
                return app.desktop->request_exit(1);
            }
        }
        const Kind kinds[] = { Kind::Echo, Kind::AsyncEcho, Kind::Reference, Kind::Command };
        std::vector<double> times[kKinds];
        for (int i = 0; i < kWarmUp + samples; ++i) {
            for (int k = 0; k < kKinds; ++k) {
                Kind kind = kinds[(i + k) % kKinds]; // rotate the order
                auto t0 = Clock::now();
                auto result = run_js(view, kind, body_of(kind));
                double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                if (result.rfind("error: ", 0) == 0 || result == "null") {
                    std::fprintf(stderr, "call failed: %s\n", result.c_str());
                    status = 1;
                    return app.desktop->request_exit(1);
                }
                if (i >= kWarmUp)
                    times[static_cast<int>(kind)].push_back(us);
            }
        }
        auto echo = stats_of(times[static_cast<int>(Kind::Echo)]);
        auto async_echo = stats_of(times[static_cast<int>(Kind::AsyncEcho)]);
        auto reference = stats_of(times[static_cast<int>(Kind::Reference)]);
        auto command = stats_of(times[static_cast<int>(Kind::Command)]);
        std::printf("samples per kind: %d (after %d warm-up rounds)\n", samples, kWarmUp);
        auto row = [](const char* name, Stats s) {
            std::printf("%-46s median %8.1f us   p99 %8.1f us\n", name, s.median_us, s.p99_us);
        };
        row("evaluate_javascript echo:", echo);
        row("async function echo (wrapper of the rest):", async_echo);
        row("constant-reply script message (reference):", reference);
        row("self_info through the page's bridge:", command);
        std::printf("%-46s median %8.2f      p99 %8.2f\n",
            "whole samples, bridge / reference:", command.median_us / reference.median_us,
            command.p99_us / reference.p99_us);
        double ref_med = reference.median_us - async_echo.median_us, ref_p99 = reference.p99_us - async_echo.p99_us;
        double cmd_med = command.median_us - async_echo.median_us, cmd_p99 = command.p99_us - async_echo.p99_us;
        std::printf("message round trip less the wrapper: reference %.1f / %.1f us, bridge %.1f / %.1f us\n", ref_med,
            ref_p99, cmd_med, cmd_p99);
        std::printf("bridge's own cost / reference: median %.2f   p99 %.2f   (goal <= 1.2)\n", cmd_med / ref_med,
            cmd_p99 / ref_p99);
        app.desktop->request_exit(0);
    });

    auto ctx = build_context();
    if (!ctx) {
        std::fprintf(stderr, "context: %s\n", ctx.error().message.c_str());
        return 1;
    }
    auto app = builder.build(std::move(*ctx), RunOptions {});
    if (!app) {
        std::fprintf(stderr, "start: %s\n", app.error().message.c_str());
        return 1;
    }
    application = app->get();
    int code = (*app)->run([](App&, const RunEvent&) {});
    (void)app->release(); // like the application: windows live until the process ends
    if (!home.empty())
        std::filesystem::remove_all(home);
    return status ? status : code;
}
