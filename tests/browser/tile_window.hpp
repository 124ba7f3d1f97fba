// The window application run for a browser-tile test in a child process of its own, under the
// child's private X server: the test's body runs on a thread of its own while the window runs.
#pragma once

#include "browser/devtools.hpp"
#include "desktop/context.hpp"
#include "desktop/framework.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// Records a failure of the body (which fails the test once the window has closed); answers `ok`.
using Check = std::function<bool(bool ok, const std::string& what)>;

// Builds the application, runs `body` with it, its main window and a Check while the window
// runs, and closes the application once the body has returned.
inline void run_window_app(const std::function<void(App&, GtkWindow* main, const Check&)>& body)
{
    std::mutex mutex;
    std::vector<std::string> failures;
    Check check = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::lock_guard lock(mutex);
            failures.push_back(what);
        }
        return ok;
    };
    std::thread worker;
    GtkWindow* main_window = nullptr;
    desktop::AppBuilder builder;
    builder.manage_states();
    builder.setup([&](App& app) {
        worker = std::thread([&, a = &app] {
            body(*a, main_window, check);
            a->desktop->request_exit(0);
        });
    });
    auto ctx = desktop::build_context();
    ASSERT_TRUE(ctx);
    auto app = builder.build(std::move(*ctx), desktop::RunOptions {});
    ASSERT_TRUE(app) << app.error().message;
    for (auto& [label, win] : (*app)->toplevels())
        if (label == "main")
            main_window = win;
    ASSERT_NE(main_window, nullptr);
    int code = (*app)->run([](App&, const desktop::RunEvent&) {});
    worker.join();
    EXPECT_EQ(code, 0);
    std::lock_guard lock(mutex);
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    (void)app->release();
}

// The JSON value of `expression` in the tile's page, or "ERROR " and why there is none.
inline std::string page_value(App& app, const std::string& tile, const std::string& expression)
{
    auto r = browser::page_evaluate(app, tile, expression);
    return r ? *r : "ERROR " + r.error().message;
}

} // namespace qv::test
