// Page evaluation round trip into a browser tile (page_evaluate: the bridge's hand-over to the
// main thread, the evaluation with its await and error capture, the reply's reading), as a ratio
// to a bare webkit_web_view_evaluate_javascript of the same expression on the same view, in the
// same run. Both are timed from the same worker thread and include the hop to the main thread
// and back, so the ratio shows what the shim adds. The kinds alternate so that load on the
// machine spreads over both alike. Goal: at most 1.2.
//
// Run headless: xvfb-run -a scripts/isolated.sh build/bench/bench_desktop_browser_evaluate [samples]
#include "browser/devtools.hpp"
#include "desktop/context.hpp"
#include "desktop/framework.hpp"
#include "desktop/gtk_desktop.hpp"
#include "desktop/main_thread.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using namespace qv::desktop;
using namespace qv::desktop;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmUp = 200;
constexpr const char* kExpression = "document.title.length + 1";

// Evaluates the expression with WebKit's own call from the main thread and waits for it here.
std::string bare_evaluate(os::gtk::GtkDesktop& desktop, const std::string& label)
{
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::string result;
    } wait;
    run_on_main([&] {
        auto* view = static_cast<WebKitWebView*>(desktop.tiles().view(label));
        if (!view) {
            std::lock_guard lock(wait.m);
            wait.result = "error: no view";
            wait.done = true;
            wait.cv.notify_one();
            return;
        }
        webkit_web_view_evaluate_javascript(
            view, kExpression, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
                std::string text;
                if (v) {
                    char* json = jsc_value_to_json(v, 0);
                    text = json ? json : "null";
                    g_free(json);
                    g_object_unref(v);
                } else {
                    text = std::string("error: ") + (err ? err->message : "no result");
                    g_clear_error(&err);
                }
                std::lock_guard lock(w->m);
                w->result = text;
                w->done = true;
                w->cv.notify_one();
            },
            &wait);
    });
    std::unique_lock lock(wait.m);
    wait.cv.wait(lock, [&] { return wait.done; });
    return wait.result;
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

std::string private_home()
{
    if (std::getenv("QV_TEST_ROOT"))
        return {};
    std::string tmpl = "/tmp/qv-bench-tile.XXXXXX";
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

    int status = 0;
    std::thread worker;
    AppBuilder builder;
    builder.manage_states();
    builder.invoke_handler(&invoke_handler);
    builder.setup([&](App& app) {
        worker = std::thread([&status, samples, appp = &app] {
            App& a = *appp;
            auto* desktop = dynamic_cast<os::gtk::GtkDesktop*>(a.desktop.get());
            auto stop = [&](const char* why) {
                std::fprintf(stderr, "%s\n", why);
                status = 1;
                a.desktop->request_exit(1);
            };
            if (!desktop)
                return stop("no window layer");
            std::atomic<bool> loaded { false };
            auto events = [&](const std::string& e, const Json& p) {
                if (e == "browser:nav" && p.value("loading", true) == false)
                    loaded = true;
            };
            if (!a.desktop->open_tile("main", "browser-bench", "about:blank", 0, 0, 400, 300, events))
                return stop("the tile did not open");
            auto deadline = Clock::now() + std::chrono::seconds(60);
            while (!loaded && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!loaded)
                return stop("the tile's page never loaded");
            std::vector<double> times[2];
            for (int i = 0; i < kWarmUp + samples; ++i) {
                for (int k = 0; k < 2; ++k) {
                    bool shim = ((i + k) % 2) == 0;
                    auto t0 = Clock::now();
                    std::string result;
                    if (shim) {
                        auto r = browser::page_evaluate(a, "bench", kExpression);
                        result = r ? *r : "error: " + r.error().message;
                    } else {
                        result = bare_evaluate(*desktop, "browser-bench");
                    }
                    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                    if (result != "1") {
                        std::fprintf(stderr, "evaluation answered %s\n", result.c_str());
                        return stop("a call failed");
                    }
                    if (i >= kWarmUp)
                        times[shim ? 1 : 0].push_back(us);
                }
            }
            auto bare = stats_of(times[0]);
            auto shim = stats_of(times[1]);
            std::printf("samples per kind: %d (after %d warm-up rounds)\n", samples, kWarmUp);
            std::printf("%-46s median %8.1f us   p99 %8.1f us\n",
                "bare evaluate_javascript (reference):", bare.median_us, bare.p99_us);
            std::printf("%-46s median %8.1f us   p99 %8.1f us\n", "page_evaluate through the bridge:", shim.median_us,
                shim.p99_us);
            std::printf("ratio (median): %.2f   (p99): %.2f   goal: at most 1.2\n", shim.median_us / bare.median_us,
                shim.p99_us / bare.p99_us);
            a.desktop->request_exit(0);
        });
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
    int code = (*app)->run([](App&, const RunEvent&) {});
    worker.join();
    (void)app->release();
    if (!home.empty())
        std::filesystem::remove_all(home);
    return status ? status : code;
}
