// Our web-view application framework over GTK 3 + WebKitGTK: a builder with plugins, the
// managed states (the App), a setup hook and an invoke handler; the built Application owns
// the windows, the web views, the asset scheme, the IPC bridge and event delivery, and runs
// the event loop on the main thread.
#pragma once

#include "core/result.hpp"
#include "desktop/context.hpp"
#include "desktop/ipc.hpp"
#include "shell/dispatcher.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace qv::desktop {

class Application;
class IpcRouter;

enum class RunEventKind { Ready, WindowEvent, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    std::string label; // the window, for WindowEvent
};

using RunEventCallback = std::function<void(App&, const RunEvent&)>;
using SetupHook = std::function<void(App&)>;
using InvokeHandler = InvokeFn;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Script for the app's own pages, run at document start in the top frame.
    virtual std::string page_script() const { return {}; }
    // A window was created (before it is shown).
    virtual void window_created(Application&, GtkWindow*, const std::string&) { }
    // A window is about to go away.
    virtual void window_destroyed(Application&, GtkWindow*, const std::string&) { }
    // The event loop has ended; runs before the run-event callback sees the exit.
    virtual void exit(Application&) { }
    // Asked for by a self-update before it restarts.
    virtual void save(Application&) { }
};

std::unique_ptr<Plugin> window_state_plugin();
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> notification_plugin();

struct RunOptions {
    bool headless = false; // record window and desktop calls, open no window
    std::string test_bridge_file; // serve the pages and commands on loopback (test bridge)
    std::string test_page_script; // extra script for app pages (tests only)
    // WebGL in the app's own pages. Their only user is the terminals' renderer, which on a
    // software rasterizer draws the same cells on the processor as its DOM renderer does while
    // each terminal's GL context holds tens of MiB (buffers, glyph atlas, compiled shaders);
    // without WebGL the terminals keep the DOM renderer. Browser tiles always have WebGL.
    bool app_webgl = true;
};

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Creates the managed states (LauncherState, LocalState, KlymeState, PanoramaState,
    // FloatState, in this order) and the command bodies.
    AppBuilder& manage_states();
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(InvokeHandler handler);
    // Consumes the builder.
    Result<std::unique_ptr<Application>> build(AppContext context, RunOptions options);

private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<App> m_app;
    SetupHook m_setup;
    InvokeHandler m_invoke;
};

class Application {
public:
    virtual ~Application() = default;
    virtual App& app() = 0;
    // Runs the event loop until exit; answers the exit code.
    virtual int run(RunEventCallback callback) = 0;
    virtual const AppContext& context() const = 0;
    // The toplevels of all windows by label (main thread).
    virtual std::vector<std::pair<std::string, GtkWindow*>> toplevels() = 0;
};

} // namespace qv::desktop
