// What the window-layer benchmarks share: a private home for the run, the application started
// with its managed states and real windows, the interleaved sampling loop, and the statistics
// they print.
#pragma once

#include "desktop/context.hpp"
#include "desktop/framework.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

inline double micros_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

struct Stats {
    double median_us = 0;
    double p99_us = 0;
};

inline Stats stats_of(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    return { at(0.5), at(0.99) };
}

inline void print_row(const char* name, Stats s)
{
    std::printf("%-46s median %8.1f us   p99 %8.1f us\n", name, s.median_us, s.p99_us);
}

inline void print_ratio(const char* name, Stats measured, Stats reference, double goal)
{
    std::printf("%-46s median %8.2f      p99 %8.2f      (goal <= %.1f)\n", name,
        measured.median_us / reference.median_us, measured.p99_us / reference.p99_us, goal);
}

// Runs warm_up + rounds rounds; each round runs every sampling action once, in an order that
// rotates from round to round, so that load on the machine spreads over all of them alike.
// sample(action, into) appends what it timed to into[kind] (a scratch table during the warm-up)
// and answers an error text, empty when it went well. Answers the first error.
inline std::string interleave(int actions, int warm_up, int rounds, std::vector<std::vector<double>>& times,
    const std::function<std::string(int action, std::vector<std::vector<double>>& into)>& sample)
{
    std::vector<std::vector<double>> scratch(times.size());
    for (int i = 0; i < warm_up + rounds; ++i) {
        for (int k = 0; k < actions; ++k) {
            auto error = sample((i + k) % actions, i < warm_up ? scratch : times);
            if (!error.empty())
                return error;
        }
    }
    return {};
}

// Starts the application with its managed states, commands and real windows in a private home
// (unless the isolated runner made one already), runs setup on the main loop once it is ready,
// and answers the exit code. setup ends the run with app.desktop->request_exit(code).
inline int run_app(const char* name, const std::function<void(App&, desktop::Application&)>& setup)
{
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    std::string home;
    if (!std::getenv("QV_TEST_ROOT")) {
        std::string tmpl = std::string("/tmp/qv-bench-") + name + ".XXXXXX";
        if (const char* root = mkdtemp(tmpl.data())) {
            home = root;
            for (const char* sub : { "/home", "/data", "/config", "/cache" })
                g_mkdir_with_parents((home + sub).c_str(), 0700);
            setenv("HOME", (home + "/home").c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        }
    }
    desktop::Application* application = nullptr;
    desktop::AppBuilder builder;
    builder.manage_states();
    builder.invoke_handler(&invoke_handler);
    builder.setup([&](App& app) { setup(app, *application); });
    int code = 1;
    if (auto ctx = desktop::build_context(); !ctx) {
        std::fprintf(stderr, "context: %s\n", ctx.error().message.c_str());
    } else if (auto app = builder.build(std::move(*ctx), desktop::RunOptions {}); !app) {
        std::fprintf(stderr, "start: %s\n", app.error().message.c_str());
    } else {
        application = app->get();
        code = (*app)->run([](App&, const desktop::RunEvent&) {});
        (void)app->release(); // like the application: windows live until the process ends
    }
    if (!home.empty())
        std::filesystem::remove_all(home);
    return code;
}

inline bool has_display(const char* program)
{
    const char* d = std::getenv("DISPLAY");
    if (d && *d)
        return true;
    std::fprintf(stderr, "needs a display; run it as: xvfb-run -a scripts/isolated.sh %s [samples]\n", program);
    return false;
}

} // namespace qv::bench
