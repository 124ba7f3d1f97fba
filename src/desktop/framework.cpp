#include "desktop/framework.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/pool.hpp"
#include "core/startup_trace.hpp"
#include "desktop/account_contexts.hpp"
#include "desktop/assets.hpp"
#include "desktop/automation.hpp"
#include "desktop/backdrop.hpp"
#include "desktop/blob_store.hpp"
#include "desktop/file_serving.hpp"
#include "desktop/file_stream.hpp"
#include "desktop/gtk_desktop.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/page_scripts.hpp"
#include "desktop/test_bridge.hpp"
#include "desktop/window_host.hpp"
#include "files/file_reader.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/signed_account.hpp"
#include "shell/registry.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace qv::desktop {

namespace {

    constexpr const char* kScheme = "quorvane";
    constexpr std::string_view kSchemePrefix = "quorvane:";
    constexpr const char* kOrigin = "quorvane://localhost";
    constexpr const char* kHandlerName = "qv";

    bool is_app_label(const Capability& cap, const std::string& label)
    {
        for (const auto& pat : cap.windows)
            if (label_matches(pat, label))
                return true;
        return false;
    }

    std::string app_page_url(const std::string& page)
    {
        std::string p = page;
        while (!p.empty() && p.front() == '/')
            p.erase(0, 1);
        return std::string(kOrigin) + "/" + p;
    }

    template <class T> struct GObjectPtr {
        T* p = nullptr;
        GObjectPtr() = default;
        explicit GObjectPtr(T* v)
            : p(v)
        {
        }
        GObjectPtr(const GObjectPtr&) = delete;
        GObjectPtr& operator=(const GObjectPtr&) = delete;
        ~GObjectPtr()
        {
            if (p)
                g_object_unref(p);
        }
        T* get() const { return p; }
    };

    struct WebWindow {
        std::string label;
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        bool app_page = false;
        bool fullscreen = false;
        std::atomic<unsigned long> xid { 0 };
        // Held while the window lives; a reply still under way holds it weakly to learn that
        // its window went.
        std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
    };

    // ---- Native alert and confirm boxes for the page scripts -------------------------------
    class GtkPageDialogs : public PageDialogs {
    public:
        explicit GtkPageDialogs(WindowHost& host)
            : m_host(host)
        {
        }
        void alert(const std::string& label, const std::string& message) override
        {
            auto* parent = static_cast<GtkWindow*>(m_host.toplevel(label));
            GtkWidget* d = gtk_message_dialog_new(
                parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(d), "Quorvane");
            g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show_all(d);
        }
        void confirm(const std::string& label, const std::string& message, std::function<void(bool)> done) override
        {
            auto* parent = static_cast<GtkWindow*>(m_host.toplevel(label));
            GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                GTK_BUTTONS_OK_CANCEL, "%s", message.c_str());
            gtk_window_set_title(GTK_WINDOW(d), "Quorvane");
            auto* fn = new std::function<void(bool)>(std::move(done));
            g_signal_connect_data(
                d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                    auto* cb = static_cast<std::function<void(bool)>*>(data);
                    bool yes = response == GTK_RESPONSE_OK;
                    gtk_widget_destroy(GTK_WIDGET(dialog));
                    (*cb)(yes);
                    *cb = [](bool) {};
                }),
                fn, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
                GConnectFlags(0));
            gtk_widget_show_all(d);
        }

    private:
        WindowHost& m_host;
    };

    class HeadlessPageDialogs : public PageDialogs {
    public:
        void alert(const std::string&, const std::string&) override { }
        void confirm(const std::string&, const std::string&, std::function<void(bool)> done) override { done(false); }
    };

    // ---- The shared pieces of both application kinds ---------------------------------------
    class AppBase : public Application {
    public:
        AppBase(std::unique_ptr<App> app, AppContext ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
            InvokeHandler invoke, RunOptions options)
            : m_app(std::move(app))
            , m_ctx(std::move(ctx))
            , m_plugins(std::move(plugins))
            , m_setup(std::move(setup))
            , m_invoke(std::move(invoke))
            , m_options(std::move(options))
        {
        }

        ~AppBase() override
        {
            if (m_loop)
                g_main_loop_unref(m_loop);
        }

        App& app() override { return *m_app; }
        const AppContext& context() const override { return m_ctx; }

        void quit(int code)
        {
            m_exit_code = code;
            if (m_loop && g_main_loop_is_running(m_loop))
                g_main_loop_quit(m_loop);
            else
                m_quit_before_run = true;
        }

    protected:
        Result<void> start_bridge()
        {
            // A stop request is taken from here on: the bridge file tells tests the
            // application is up, and a SIGTERM right after it must end the run cleanly once the
            // loop starts rather than kill the process.
            if (!m_sig_term)
                m_sig_term = g_unix_signal_add(SIGTERM, &AppBase::on_signal, this);
            if (!m_sig_int)
                m_sig_int = g_unix_signal_add(SIGINT, &AppBase::on_signal, this);
            if (m_options.test_bridge_file.empty())
                return {};
            std::string extra;
            for (auto& p : m_plugins)
                extra += p->page_script();
            extra += m_options.test_page_script;
            m_bridge = TRY(TestBridge::start(*m_app, *m_router, m_ctx.capability, m_options.test_bridge_file, extra));
            return {};
        }

        int run_loop(RunEventCallback& callback)
        {
            m_callback = &callback;
            m_loop = g_main_loop_new(nullptr, FALSE);
            if (!m_sig_term)
                m_sig_term = g_unix_signal_add(SIGTERM, &AppBase::on_signal, this);
            if (!m_sig_int)
                m_sig_int = g_unix_signal_add(SIGINT, &AppBase::on_signal, this);
            // Ready: the configured windows exist; the setup hook runs once, on the loop.
            g_idle_add_full(
                G_PRIORITY_HIGH_IDLE,
                +[](gpointer self) -> gboolean {
                    auto* a = static_cast<AppBase*>(self);
                    a->fire({ RunEventKind::Ready, {} });
                    if (a->m_setup) {
                        startup_mark("setup");
                        try {
                            a->m_setup(*a->m_app);
                        } catch (const std::exception& e) {
                            std::fprintf(stderr, "setup failed: %s\n", e.what());
                        }
                        startup_mark("setup-done");
                    }
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
            if (!m_quit_before_run)
                g_main_loop_run(m_loop);
            g_source_remove(m_sig_term);
            g_source_remove(m_sig_int);
            m_sig_term = m_sig_int = 0;
            for (auto& p : m_plugins)
                p->exit(*this);
            fire({ RunEventKind::Exit, {} });
            m_callback = nullptr; // the exit is the last event of a run
            if (m_bridge)
                m_bridge->stop();
            return m_exit_code;
        }

        void fire(const RunEvent& e)
        {
            if (!m_callback || !*m_callback)
                return;
            try {
                (*m_callback)(*m_app, e);
            } catch (...) {
                // The callback reports nothing and must not stop the loop.
            }
        }

        static gboolean on_signal(gpointer self)
        {
            auto* a = static_cast<AppBase*>(self);
            a->fire({ RunEventKind::ExitRequested, {} });
            a->quit(0);
            return G_SOURCE_CONTINUE;
        }

        std::unique_ptr<App> m_app;
        guint m_sig_term = 0;
        guint m_sig_int = 0;
        AppContext m_ctx;
        std::vector<std::unique_ptr<Plugin>> m_plugins;
        SetupHook m_setup;
        InvokeHandler m_invoke;
        RunOptions m_options;
        std::unique_ptr<IpcRouter> m_router;
        std::unique_ptr<TestBridge> m_bridge;
        GMainLoop* m_loop = nullptr;
        RunEventCallback* m_callback = nullptr;
        int m_exit_code = 0;
        bool m_quit_before_run = false;
    };

    // A configured window as the window layer opens it.
    WindowSpec spec_of(const WindowConfig& w)
    {
        WindowSpec spec;
        spec.label = w.label;
        spec.url = w.url;
        spec.title = w.title;
        spec.width = w.width;
        spec.height = w.height;
        return spec;
    }

    // ---- Headless: the recording desktop and a plain GLib loop ----------------------------
    class HeadlessApplication : public AppBase {
    public:
        using AppBase::AppBase;

        // Records like the tests' desktop, and a request to exit really ends the loop.
        class HeadlessDesktop : public RecordingDesktop {
        public:
            explicit HeadlessDesktop(HeadlessApplication& owner)
                : m_owner(owner)
            {
            }
            void request_exit(int code) override
            {
                RecordingDesktop::request_exit(code);
                run_on_main([this, code] {
                    m_owner.fire({ RunEventKind::ExitRequested, {} });
                    m_owner.quit(code);
                });
            }

        private:
            HeadlessApplication& m_owner;
        };

        Result<void> init()
        {
            auto rec = std::make_shared<HeadlessDesktop>(*this);
            m_recording = rec;
            m_app->desktop = rec;
            m_app->programs = std::make_shared<os::RecordingProgramRunner>();
            m_router = std::make_unique<IpcRouter>(
                *m_app, m_ctx.capability, std::make_shared<HeadlessPageDialogs>(), m_invoke);
            for (const auto& w : m_ctx.windows) {
                TRYV(rec->open_window(spec_of(w)));
            }
            return start_bridge();
        }

        int run(RunEventCallback callback) override { return run_loop(callback); }

        std::vector<std::pair<std::string, GtkWindow*>> toplevels() override { return {}; }

    private:
        std::shared_ptr<RecordingDesktop> m_recording;
    };

    // ---- GTK + WebKitGTK -------------------------------------------------------------------
    class GtkApplication : public AppBase, public WindowHost {
    public:
        using AppBase::AppBase;

        ~GtkApplication() override
        {
            if (m_event_sub)
                m_app->events.unsubscribe(m_event_sub);
        }

        Result<void> init()
        {
            m_invoke_key = secure_random_hex(32);
            m_file_key = secure_random_hex(32);
            if (!gtk_init_check(nullptr, nullptr))
                return fail("cannot open the display");
            startup_mark("gtk");
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                m_ctx.windows.empty() ? FALSE : (m_ctx.windows.front().dark_theme ? TRUE : FALSE), nullptr);
            set_default_icon();
            create_contexts();

            m_app->desktop = std::make_shared<os::gtk::GtkDesktop>(*this);
            m_router = std::make_unique<IpcRouter>(
                *m_app, m_ctx.capability, std::make_shared<GtkPageDialogs>(*this), m_invoke);
            m_event_sub = m_app->events.subscribe([this](const std::string& event, const OrderedJson& payload) {
                // Serialised on the emitting thread; the hop keeps the emission order.
                auto script = event_delivery_script(event, dump_json(payload));
                run_on_main([this, script = std::move(script)] { deliver_event(script); });
            });
            for (const auto& w : m_ctx.windows) {
                TRYV(create_window(spec_of(w), w.min_width, w.min_height));
            }
            return start_bridge();
        }

        int run(RunEventCallback callback) override
        {
            int code = run_loop(callback);
            // Windows go away after the exit steps.
            std::vector<GtkWidget*> all;
            for (auto& [label, w] : m_windows)
                if (w->window)
                    all.push_back(w->window);
            for (auto* win : all)
                gtk_widget_destroy(win);
            return code;
        }

        std::vector<std::pair<std::string, GtkWindow*>> toplevels() override
        {
            std::vector<std::pair<std::string, GtkWindow*>> out;
            for (auto& [label, w] : m_windows)
                out.emplace_back(label, GTK_WINDOW(w->window));
            return out;
        }

        // WindowHost
        Result<void> open_window(const WindowSpec& spec) override
        {
            if (m_windows.count(spec.label))
                return fail("a window labelled " + spec.label + " already exists");
            return create_window(spec, 0, 0);
        }
        Result<void> close_window(const std::string& label) override
        {
            auto* w = find(label);
            if (!w)
                return fail("no window labelled " + label);
            gtk_window_close(GTK_WINDOW(w->window));
            return {};
        }
        bool window_exists(const std::string& label) override { return find(label) != nullptr; }
        Result<void> show_window(const std::string& label, bool visible) override
        {
            auto* w = find(label);
            if (!w)
                return fail("no window labelled " + label);
            if (visible)
                gtk_widget_show_all(w->window);
            else
                gtk_widget_hide(w->window);
            return {};
        }
        Result<void> set_window_bounds(const std::string& label, int x, int y, int width, int height) override
        {
            auto* w = find(label);
            if (!w)
                return fail("no window labelled " + label);
            gtk_window_move(GTK_WINDOW(w->window), x, y);
            gtk_window_resize(GTK_WINDOW(w->window), std::max(1, width), std::max(1, height));
            return {};
        }
        Result<void> set_fullscreen(const std::string& label, bool on) override
        {
            auto* w = find(label);
            if (!w)
                return fail("no window labelled " + label);
            if (on)
                gtk_window_fullscreen(GTK_WINDOW(w->window));
            else
                gtk_window_unfullscreen(GTK_WINDOW(w->window));
            return {};
        }
        Result<void> focus_window(const std::string& label) override
        {
            auto* w = find(label);
            if (!w)
                return fail("no window labelled " + label);
            gtk_window_present(GTK_WINDOW(w->window));
            return {};
        }
        void request_exit(int code) override
        {
            fire({ RunEventKind::ExitRequested, {} });
            quit(code);
        }
        void save_window_state() override
        {
            for (auto& p : m_plugins)
                p->save(*this);
        }
        std::optional<unsigned long> native_window_id(const std::string& label) override
        {
            std::lock_guard lock(m_xid_mutex);
            auto it = m_xids.find(label);
            if (it == m_xids.end())
                return std::nullopt;
            return it->second;
        }
        void* toplevel(const std::string& label) override
        {
            auto* w = find(label);
            return w ? w->window : nullptr;
        }
        std::vector<std::string> labels() override
        {
            std::vector<std::string> out;
            for (auto& [label, w] : m_windows)
                if (w->window)
                    out.push_back(label);
            return out;
        }

    private:
        WebWindow* find(const std::string& label)
        {
            auto it = m_windows.find(label);
            return it == m_windows.end() ? nullptr : it->second.get();
        }

        void set_default_icon()
        {
            auto* bytes = g_bytes_new(m_ctx.icon.data(), m_ctx.icon.size());
            GdkPixbuf* pb
                = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
            g_bytes_unref(bytes);
            gtk_window_set_default_icon(pb);
            g_object_unref(pb);
        }

        static WebKitWebContext* make_context(const std::string& folder)
        {
            auto base = data_dir();
            std::string data = base ? (*base / folder).string() : std::string();
            std::string cache = std::string(g_get_user_cache_dir()) + "/" + kAppIdentifier + "/" + folder;
            WebKitWebsiteDataManager* mgr = base ? webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                "base-cache-directory", cache.c_str(), nullptr)
                                                 : webkit_website_data_manager_new_ephemeral();
            WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
            g_object_unref(mgr);
            return ctx;
        }

        void create_contexts()
        {
            m_app_context = make_context("webview");
            webkit_web_context_register_uri_scheme(m_app_context, kScheme, &GtkApplication::on_scheme, this, nullptr);
            auto* sec = webkit_web_context_get_security_manager(m_app_context);
            webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
            // WebDriver may drive the main window only in test-bridge mode.
            if (automation())
                allow_automation(m_app_context, [this] {
                    auto* w = find("main");
                    return w ? w->view : nullptr;
                });
        }

        // Remote pages in windows (a project's preview) live apart: no app scheme, no message
        // handler, and website data of the signed-in account's own, apart from the browser
        // tiles'. A preview holds a platform session of the account it was opened for, so a
        // change of account closes every remote window. Made with the first such page, off the
        // window's start.
        WebKitWebContext* remote_context()
        {
            if (!m_remote_contexts)
                m_remote_contexts = std::make_unique<AccountContexts>("webview-remote", nullptr, [this] {
                    std::vector<GtkWidget*> remote;
                    for (auto& [label, w] : m_windows)
                        if (!w->app_page && w->window)
                            remote.push_back(w->window);
                    for (auto* win : remote)
                        gtk_widget_destroy(win);
                });
            return m_remote_contexts->context();
        }

        bool automation() const { return !m_options.test_bridge_file.empty(); }

        // ---- asset scheme ----
        static void finish_error(WebKitURISchemeRequest* req, const std::string& text)
        {
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
            webkit_uri_scheme_request_finish_error(req, err);
            g_error_free(err);
        }

        // The body (text or bytes) is handed over as it is, never copied.
        template <class Body>
        static void finish_bytes(WebKitURISchemeRequest* req, Body body, const std::string& mime, bool head)
        {
            if (head)
                body.clear();
            auto* holder = new Body(std::move(body));
            GBytes* bytes = g_bytes_new_with_free_func(
                holder->data(), holder->size(), +[](gpointer p) { delete static_cast<Body*>(p); }, holder);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* resp
                = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
            webkit_uri_scheme_response_set_status(resp, 200, "OK");
            webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
            // Pages read the type from the headers (fetch), not only from the load.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", mime.c_str());
            webkit_uri_scheme_response_set_http_headers(resp, headers);
            webkit_uri_scheme_request_finish_with_response(req, resp);
            g_object_unref(resp);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        }

        // A local file for the app's pages: looked up and opened off the main thread, then
        // streamed piece by piece (a range answer ends with its range).
        static void serve_file_request(WebKitURISchemeRequest* req, const std::string& key, bool head)
        {
            std::string_view uri = webkit_uri_scheme_request_get_uri(req) ? webkit_uri_scheme_request_get_uri(req) : "";
            auto q = uri.find('?');
            std::string query(q == std::string_view::npos ? std::string_view() : uri.substr(q + 1));
            if (auto hash = query.find('#'); hash != std::string::npos)
                query.erase(hash);
            std::string range;
            if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req))
                if (const char* v = soup_message_headers_get_one(h, "Range"))
                    range = v;
            g_object_ref(req);
            blocking_pool().post([req, query = std::move(query), range = std::move(range), key, head] {
                auto served = std::make_shared<ServedFile>(serve_file(query, range, key));
                run_on_main([req, served, head] {
                    finish_file(req, std::move(*served), head);
                    g_object_unref(req);
                });
            });
        }

        static void finish_file(WebKitURISchemeRequest* req, ServedFile f, bool head)
        {
            bool ok = static_cast<bool>(f.fd);
            std::uint64_t length = ok ? f.length : f.message.size();
            GInputStream* stream = nullptr;
            if (ok && !head) {
                stream = file_range_stream_new(std::move(f.fd), f.offset, f.length);
            } else {
                auto* holder = new std::string(head ? std::string() : std::move(f.message));
                GBytes* bytes = g_bytes_new_with_free_func(
                    holder->data(), holder->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, holder);
                stream = g_memory_input_stream_new_from_bytes(bytes);
                g_bytes_unref(bytes);
            }
            WebKitURISchemeResponse* resp
                = webkit_uri_scheme_response_new(stream, head ? 0 : static_cast<gint64>(length));
            webkit_uri_scheme_response_set_status(resp, static_cast<guint>(f.status), f.reason.c_str());
            webkit_uri_scheme_response_set_content_type(resp, f.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", f.content_type.c_str());
            soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
            for (const auto& [name, value] : f.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(resp, headers);
            webkit_uri_scheme_request_finish_with_response(req, resp);
            g_object_unref(resp);
            g_object_unref(stream);
        }

        static void on_scheme(WebKitURISchemeRequest* req, gpointer self_ptr)
        {
            auto* self = static_cast<GtkApplication*>(self_ptr);
            std::string path = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
            const char* method = webkit_uri_scheme_request_get_http_method(req);
            bool head = method && std::string_view(method) == "HEAD";
            if (path == kFileAddressPath)
                return serve_file_request(req, self->m_file_key, head);
            if (path.rfind(BlobStore::kPathPrefix, 0) == 0) {
                auto bytes = self->m_router->blobs().take(path.substr(std::string_view(BlobStore::kPathPrefix).size()));
                if (!bytes)
                    return finish_error(req, "asset not found: " + path);
                return finish_bytes(req, std::move(*bytes), "application/octet-stream", head);
            }
            // Decoding may take a while for the large assets: do it off the main thread.
            startup_mark("asset-request", path);
            g_object_ref(req);
            blocking_pool().post([req, path, head] {
                auto t0 = std::chrono::steady_clock::now();
                auto reply = load_asset(path);
                startup_mark("asset-decoded",
                    path + " "
                        + std::to_string(
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()));
                run_on_main([req, reply = std::move(reply), head]() mutable {
                    if (!reply)
                        finish_error(req, reply.error().message);
                    else
                        finish_bytes(req, std::move(reply->body), reply->mime, head);
                    g_object_unref(req);
                });
            });
        }

        // ---- IPC ----
        struct GFreeDeleter {
            void operator()(char* p) const { g_free(p); }
        };
        using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

        // One page call: the run's key, the arguments as JSON text, a line feed, the command
        // name (JSON text never holds a raw line feed, a name may). Only the arguments are read
        // as JSON, and those of a call without any not at all.
        static gboolean on_script_message(
            WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self_ptr)
        {
            auto* self = static_cast<GtkApplication*>(self_ptr);
            auto* w = self->window_for_content_manager(ucm);
            auto answer = [value, reply](const std::string& envelope) {
                JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
            };
            auto refuse = [&] {
                PageReply r;
                r.ok = false;
                r.error = "this page may not call the application";
                answer(reply_envelope_text(r, {}));
                return TRUE;
            };
            // Only the app's own pages may call: the window must be an app window showing a
            // page of the app's scheme, and the message must carry this run's key.
            if (!w || !w->app_page || !shows_app_page(w->view))
                return refuse();
            GCharPtr raw(jsc_value_to_string(value));
            std::string_view text = raw.get() ? std::string_view(raw.get()) : std::string_view();
            const std::string& key = self->m_invoke_key;
            std::size_t line_end = text.size() > key.size() ? text.find('\n', key.size()) : std::string_view::npos;
            if (line_end == std::string_view::npos || !constant_time_equal(text.substr(0, key.size()), key))
                return refuse();
            std::string cmd(text.substr(line_end + 1));

            webkit_script_message_reply_ref(reply);
            g_object_ref(value);
            bool read = self->m_router->invoke_text(w->label, cmd, text.substr(key.size(), line_end - key.size()),
                [reply, value, window = std::weak_ptr<const bool>(w->alive),
                    blobs = self->m_router->blob_store()](PageReply r) {
                    // A window that went while its call ran never fetches the bytes.
                    if (!r.blob_id.empty() && window.expired()) {
                        if (auto store = blobs.lock())
                            (void)store->take(r.blob_id);
                    }
                    auto envelope = reply_envelope_text(
                        r, r.blob_id.empty() ? std::string() : std::string(kOrigin) + BlobStore::kPathPrefix);
                    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), envelope.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(value);
                });
            if (!read) {
                webkit_script_message_reply_unref(reply);
                g_object_unref(value);
                return refuse();
            }
            return TRUE;
        }

        WebWindow* window_for_content_manager(WebKitUserContentManager* ucm)
        {
            for (auto& [label, w] : m_windows)
                if (w->view && webkit_web_view_get_user_content_manager(w->view) == ucm)
                    return w.get();
            return nullptr;
        }

        static bool shows_app_page(WebKitWebView* view)
        {
            const char* uri = webkit_web_view_get_uri(view);
            return uri && std::string_view(uri).starts_with(kSchemePrefix);
        }

        void deliver_event(const std::string& script)
        {
            // Only into the app's own pages: an app window that shows a remote page must not
            // see the application's events.
            for (auto& [label, w] : m_windows)
                if (w->app_page && w->view && shows_app_page(w->view))
                    webkit_web_view_evaluate_javascript(
                        w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }

        static void add_script(WebKitUserContentManager* ucm, const std::string& source, bool app_only)
        {
            if (source.empty())
                return;
            static const char* const kAllow[] = { "quorvane://*/*", nullptr };
            WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_only ? kAllow : nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, s);
            webkit_user_script_unref(s);
        }

        Result<void> create_window(const WindowSpec& spec, int min_w, int min_h)
        {
            bool app_page = !spec.remote && is_app_label(m_ctx.capability, spec.label);
            // An address that signs an account in opens only while that account is signed in.
            if (spec.account && *spec.account != current_account())
                return fail("not authenticated");
            WebWindow* owner = nullptr;
            if (!spec.owner.empty()) {
                owner = find(spec.owner);
                if (!owner || !owner->window)
                    return fail("there is no window called " + spec.owner);
            }
            auto w = std::make_unique<WebWindow>();
            w->label = spec.label;
            w->app_page = app_page;

            WebKitUserContentManager* ucm = webkit_user_content_manager_new();
            if (app_page) {
                webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
                g_signal_connect(ucm, "script-message-with-reply-received::qv", G_CALLBACK(on_script_message), this);
                add_script(ucm,
                    webview_bridge_script(spec.label, m_invoke_key,
                        std::string(kOrigin) + std::string(kFileAddressPath) + "?token=" + m_file_key + "&path="),
                    true);
                for (auto& p : m_plugins)
                    add_script(ucm, p->page_script(), true);
                add_script(ucm, m_options.test_page_script, true);
            }
            add_script(ucm, spec.init_script, app_page);

            // Only the main window's view is ever handed to a WebDriver session.
            gboolean driven = app_page && automation() && spec.label == "main";
            auto* view = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_page ? m_app_context : remote_context(),
                    "user-content-manager", ucm, "is-controlled-by-automation", driven, nullptr));
            g_object_unref(ucm);
            WebKitSettings* settings = webkit_web_view_get_settings(view);
            webkit_settings_set_enable_media_stream(settings, TRUE);
            // Browser tests of the voice loop hear WebKit's own mock microphone; only with the test
            // bridge on and when asked for, never on a person's machine.
            if (automation() && std::getenv("QUORVANE_MOCK_CAPTURE"))
                webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
            webkit_settings_set_enable_webaudio(settings, TRUE);
            webkit_settings_set_enable_mediasource(settings, TRUE);
            webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
            webkit_settings_set_javascript_can_access_clipboard(settings, app_page ? TRUE : FALSE);
            if (app_page && !m_options.app_webgl)
                webkit_settings_set_enable_webgl(settings, FALSE);
            if (app_page)
                g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
            w->view = view;

            GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            w->window = win;
            gtk_window_set_title(GTK_WINDOW(win), spec.title.empty() ? m_ctx.product_name.c_str() : spec.title.c_str());
            gtk_window_set_default_size(GTK_WINDOW(win), std::max(1, spec.width), std::max(1, spec.height));
            if (min_w > 0 && min_h > 0) {
                GdkGeometry hints {};
                hints.min_width = min_w;
                hints.min_height = min_h;
                gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
            }
            if (spec.x != 0 || spec.y != 0)
                gtk_window_move(GTK_WINDOW(win), spec.x, spec.y);
            gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
            gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar);
            gtk_window_set_skip_pager_hint(GTK_WINDOW(win), spec.skip_taskbar);
            gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus);
            gtk_window_set_accept_focus(GTK_WINDOW(win), spec.focus);
            gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
            if (owner)
                gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(owner->window));
            if (spec.transparent) {
                // Clear only where a compositor blends it; otherwise opaque rather than black.
                GdkScreen* screen = gtk_widget_get_screen(win);
                GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
                Backdrop b = window_backdrop(true, gdk_screen_is_composited(screen), rgba != nullptr);
                if (b.rgba_visual) {
                    gtk_widget_set_visual(win, rgba);
                    gtk_widget_set_app_paintable(win, TRUE);
                }
                if (!b.keep_view_background) {
                    GdkRGBA colour { b.red, b.green, b.blue, b.alpha };
                    webkit_web_view_set_background_color(view, &colour);
                }
            }
            gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
            g_object_set_data(G_OBJECT(win), "qv-app", this);
            g_signal_connect(win, "realize", G_CALLBACK(on_realize), w.get());
            g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
            // A page that goes away gives up the reads of files it asked for.
            g_signal_connect_data(
                view, "load-changed", G_CALLBACK(on_page_load), new std::string(spec.label),
                +[](gpointer label, GClosure*) { delete static_cast<std::string*>(label); }, GConnectFlags(0));

            WebWindow* raw = w.get();
            m_windows[spec.label] = std::move(w);
            for (auto& p : m_plugins)
                p->window_created(*this, GTK_WINDOW(win), spec.label);

            std::string url = spec.remote ? spec.url : app_page_url(spec.url);
            webkit_web_view_load_uri(view, url.c_str());
            startup_mark("load", spec.label);
            if (spec.visible)
                gtk_widget_show_all(win);
            else
                gtk_widget_realize(win);
            (void)raw;
            return {};
        }

        static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
        {
            // The app's own pages use the microphone (voice) and notifications. Only while the
            // window shows one of them: anything else it may have been led to is refused.
            if (!shows_app_page(view))
                return FALSE;
            if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)
                || WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
                webkit_permission_request_allow(request);
                return TRUE;
            }
            return FALSE;
        }

        static void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer label)
        {
            if (event == WEBKIT_LOAD_STARTED)
                files::page_gone(*static_cast<std::string*>(label));
        }

        static void on_realize(GtkWidget* win, gpointer data)
        {
            auto* w = static_cast<WebWindow*>(data);
            auto* self = static_cast<GtkApplication*>(g_object_get_data(G_OBJECT(win), "qv-app"));
            GdkWindow* gw = gtk_widget_get_window(win);
            if (gw && GDK_IS_X11_WINDOW(gw)) {
                std::lock_guard lock(self->m_xid_mutex);
                self->m_xids[w->label] = GDK_WINDOW_XID(gw);
            }
        }

        static void on_destroy(GtkWidget* win, gpointer data)
        {
            auto* w = static_cast<WebWindow*>(data);
            auto* self = static_cast<GtkApplication*>(g_object_get_data(G_OBJECT(win), "qv-app"));
            std::string label = w->label;
            w->alive.reset();
            // Binary replies it never fetched go with it, and the reads of files it asked for.
            self->m_router->blobs().drop_owner(label);
            files::page_gone(label);
            for (auto& p : self->m_plugins)
                p->window_destroyed(*self, GTK_WINDOW(win), label);
            {
                std::lock_guard lock(self->m_xid_mutex);
                self->m_xids.erase(label);
            }
            self->fire({ RunEventKind::WindowEvent, label });
            auto node = self->m_windows.extract(label);
            // The web view goes with its window; the record outlives this handler briefly.
            if (!node.empty()) {
                node.mapped()->window = nullptr;
                node.mapped()->view = nullptr;
                auto* keep = node.mapped().release();
                g_idle_add(
                    +[](gpointer p) -> gboolean {
                        delete static_cast<WebWindow*>(p);
                        return G_SOURCE_REMOVE;
                    },
                    keep);
            }
            // Closing the main window, or the last window, ends the application.
            if (label == "main" || self->m_windows.empty())
                self->request_exit(0);
        }

        std::string m_invoke_key;
        // Secret of the file addresses handed to the app's pages (see file_serving.hpp).
        std::string m_file_key;
        WebKitWebContext* m_app_context = nullptr;
        std::unique_ptr<AccountContexts> m_remote_contexts;
        std::map<std::string, std::unique_ptr<WebWindow>> m_windows;
        std::mutex m_xid_mutex;
        std::map<std::string, unsigned long> m_xids;
        std::size_t m_event_sub = 0;
    };

} // namespace

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::manage_states()
{
    m_app = std::make_unique<App>();
    register_all_commands(m_app->commands);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler)
{
    m_invoke = std::move(handler);
    return *this;
}

Result<std::unique_ptr<Application>> AppBuilder::build(AppContext context, RunOptions options)
{
    mark_main_thread();
    if (!m_app)
        manage_states();
    if (options.headless) {
        auto a = std::make_unique<HeadlessApplication>(std::move(m_app), std::move(context), std::move(m_plugins),
            std::move(m_setup), std::move(m_invoke), std::move(options));
        TRYV(a->init());
        return std::unique_ptr<Application>(std::move(a));
    }
    auto a = std::make_unique<GtkApplication>(std::move(m_app), std::move(context), std::move(m_plugins),
        std::move(m_setup), std::move(m_invoke), std::move(options));
    TRYV(a->init());
    return std::unique_ptr<Application>(std::move(a));
}

} // namespace qv::desktop
