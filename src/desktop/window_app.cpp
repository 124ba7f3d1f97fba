#include "desktop/window_app.hpp"

#include "core/fs.hpp"
#include "core/pool.hpp"
#include "core/startup_trace.hpp"
#include "desktop/context.hpp"
#include "desktop/framework.hpp"
#include "desktop/gpu.hpp"
#include "files/pending_ops.hpp"
#include "files/undo_journal.hpp"
#include "local/start.hpp"
#include "screens/virtual_desktop.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/exit.hpp"
#include "shell/setup.hpp"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

namespace qv::desktop {

namespace {

    constexpr std::size_t kContextStack = 8u * 1024u * 1024u; // 8 MiB

    struct ContextJob {
        std::optional<Result<AppContext>> result;
    };

    void* build_context_thread(void* arg)
    {
        pthread_setname_np(pthread_self(), "qv-context");
        auto* job = static_cast<ContextJob*>(arg);
        try {
            job->result = build_context();
        } catch (const std::exception& e) {
            job->result = fail(e.what());
        } catch (...) {
            job->result = fail("unexpected fault");
        }
        return nullptr;
    }

    bool env_is(const char* name, const char* value)
    {
        const char* v = std::getenv(name);
        return v && std::strcmp(v, value) == 0;
    }

    std::string env_or_empty(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    }

    // How long commands still running at exit may hold the end of the process up (a file
    // operation excepted: see below).
    constexpr std::chrono::milliseconds kJobsAtExitLimit { 3'000 };

    void still_finishing(std::size_t running)
    {
        std::fprintf(stderr, "quitting once %zu file operation%s finished\n", running, running == 1 ? " has" : "s have");
    }

    // Stops the application's background loops and joins them, then the pools' threads, while
    // the main context keeps turning: a task that waits for the main thread (a hop to a web view)
    // still gets there, and the main loop is never held. A running file operation (a paste, an
    // extraction, a compress) is waited for however long it takes: abandoned part-way it would
    // leave the person's items split between two folders. False when a pool job was still
    // running after the limit.
    bool end_background_work(App& app)
    {
        app.tasks.request_stop();
        std::atomic<bool> done { false };
        bool pools_done = false;
        auto join_all = [&] {
            app.tasks.stop_and_join();
            wait_for_file_operations(&still_finishing);
            pools_done = shutdown_pools(kJobsAtExitLimit);
            done = true;
            g_main_context_wakeup(nullptr);
        };
        std::thread joiner;
        try {
            joiner = std::thread(join_all);
        } catch (const std::system_error&) {
            join_all();
        }
        while (!done)
            g_main_context_iteration(nullptr, TRUE);
        if (joiner.joinable())
            joiner.join();
        return pools_done;
    }

    void on_run_event(App& app, const RunEvent& event)
    {
        if (event.kind != RunEventKind::Exit)
            return;
        // The background loops stop first (without waiting for them here), so no heartbeat
        // follows the goodbye.
        app.tasks.request_stop();
        on_exit(app);
    }

} // namespace

int run_window_app(int, char**)
{
    // The DMA-BUF renderer fails on many X11 setups (Xvfb among them); a person may still
    // choose otherwise through the environment.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    RunOptions options;
    options.headless = env_is("QUORVANE_HEADLESS", "1");
    options.test_bridge_file = env_or_empty("QUORVANE_TEST_BRIDGE");
    options.app_webgl = hardware_gl_likely(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
    // Tests may add a script to the app's pages, only together with the test bridge.
    if (!options.test_bridge_file.empty()) {
        auto script_file = env_or_empty("QUORVANE_TEST_PAGE_SCRIPT");
        if (!script_file.empty()) {
            auto text = read_file(script_file);
            if (!text) {
                std::fprintf(stderr, "cannot read the test page script: %s\n", text.error().message.c_str());
                return 101;
            }
            options.test_page_script = *text;
        }
    }

    AppBuilder builder;
    builder.plugin(window_state_plugin());
    builder.plugin(opener_plugin());
    builder.plugin(dialog_plugin());
    builder.plugin(notification_plugin());
    builder.manage_states();
    builder.setup([](App& app) {
        app_setup(app);
        files::clear_undo_on_account_change();
        local::local_setup(app);
        os::start_virtual_desktop_thread(app);
        // File operations a previous run never finished (killed, or the machine stopped): their
        // partial copies go, once, and the person hears so.
        app.tasks.spawn([&app](const StopSignal&) {
            std::string done = files::recover_pending_ops();
            if (done.empty())
                return;
            std::fprintf(stderr, "%s\n", done.c_str());
            app.emit("files-recovered", OrderedJson(done));
            if (app.desktop)
                (void)app.desktop->notify("Files", done);
        });
    });
    builder.invoke_handler(&invoke_handler);

    // The generated context is built once, on a thread of its own with a large stack.
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", os_error_text(rc).c_str());
        return 101;
    }
    pthread_join(thread, nullptr);
    startup_mark("context");
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "creating the generated context failed: %s\n",
            job.result ? job.result->error().message.c_str() : "no result");
        return 101;
    }

    auto app = builder.build(std::move(**job.result), std::move(options));
    if (!app) {
        std::fprintf(stderr, "running the application failed: %s\n", app.error().message.c_str());
        return 101;
    }
    int code = (*app)->run(&on_run_event);
    if (end_background_work((*app)->app()))
        app->reset();
    else
        // A command's job still runs past the limit: what it uses stays until the process
        // ends under it, a moment later.
        (void)app->release();
    return code;
}

} // namespace qv::desktop
