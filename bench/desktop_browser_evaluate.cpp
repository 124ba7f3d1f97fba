// Page evaluation round trip into a browser tile (page_evaluate: the bridge's hand-over to the
// main thread, the evaluation with its await and error capture, the reply's reading), as a ratio
// to a bare webkit_web_view_evaluate_javascript of the same expression on the same view, in the
// same run. Both are timed from the same worker thread and include the hop to the main thread
// and back, so the ratio shows what the shim adds. The kinds alternate so that load on the
// machine spreads over both alike. Goal: at most 1.2.
//
// Run headless: xvfb-run -a scripts/isolated.sh build/bench/bench_desktop_browser_evaluate [samples]
#include "desktop_bench.hpp"

#include "browser/devtools.hpp"
#include "desktop/gtk_desktop.hpp"
#include "desktop/main_thread.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::bench;
using namespace qv::desktop;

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

} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    if (!has_display(argv[0]))
        return 2;
    int status = 0;
    std::thread worker;
    int code = run_app("tile", [&](App& app, Application&) {
        worker = std::thread([&status, samples, appp = &app] {
            App& a = *appp;
            auto* desktop = dynamic_cast<os::gtk::GtkDesktop*>(a.desktop.get());
            auto stop = [&](const std::string& why) {
                std::fprintf(stderr, "%s\n", why.c_str());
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
            enum { Bare, Shim, Kinds };
            std::vector<std::vector<double>> times(Kinds);
            auto error = interleave(Kinds, kWarmUp, samples, times, [&](int kind, auto& into) {
                auto t0 = Clock::now();
                std::string result;
                if (kind == Shim) {
                    auto r = browser::page_evaluate(a, "bench", kExpression);
                    result = r ? *r : "error: " + r.error().message;
                } else {
                    result = bare_evaluate(*desktop, "browser-bench");
                }
                into[kind].push_back(micros_since(t0));
                return result == "1" ? std::string() : "evaluation answered " + result;
            });
            if (!error.empty())
                return stop(error);
            auto bare = stats_of(times[Bare]);
            auto shim = stats_of(times[Shim]);
            std::printf("samples per kind: %d (after %d warm-up rounds)\n", samples, kWarmUp);
            print_row("bare evaluate_javascript (reference):", bare);
            print_row("page_evaluate through the bridge:", shim);
            print_ratio("page_evaluate / reference:", shim, bare, 1.2);
            a.desktop->request_exit(0);
        });
    });
    if (worker.joinable())
        worker.join();
    return status ? status : code;
}
