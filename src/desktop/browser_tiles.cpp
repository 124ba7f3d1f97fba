#include "desktop/browser_tiles.hpp"

#include "browser/address.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/remote_input.hpp"
#include "shell/config.hpp"

#include "core/encode.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <cmath>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace qv::desktop {

struct TileViews::Tile {
    std::string label;
    WebKitWebView* view = nullptr;
    DesktopServices::TileEvents events;
    TileViews* owner = nullptr;
    // The tile script's own key: an intent address without it was made up by someone else.
    std::string intent_key;
    // Where the page put the tile, in logical pixels of the window's client area; parts beyond
    // the window's edges are cut off, never shifted onto it.
    GdkRectangle place { 0, 0, 1, 1 };
    // Tiles the top-level document now shown has asked the canvas to open (pop-ups and intents).
    int opened = 0;
    // What the tile was last told of loading, and of its address.
    bool told_loading = false;
    std::string told_url;
};

namespace {
    constexpr const char* kOverlayMark = "qv-tile-overlay";
    // Tiles one document of a tile may open (pop-ups and intents together); a new top-level
    // document starts afresh, a navigation within the page does not.
    constexpr int kOpensPerPage = 3;
    constexpr const char* kTileMark = "qv-tile";
    // Tile views alive, over all windows.
    int g_tiles_alive = 0;

    int logical(double v)
    {
        if (!std::isfinite(v))
            return 0;
        return static_cast<int>(std::lround(std::clamp(v, -1e7, 1e7)));
    }

    TileViews::Tile* tile_of(GtkWidget* w)
    {
        return w ? static_cast<TileViews::Tile*>(g_object_get_data(G_OBJECT(w), kTileMark)) : nullptr;
    }

    // A tile lies where the page put it, even partly left of or above the window: its overlay
    // window then reaches beyond the window's edge, which cuts it off there.
    gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer)
    {
        auto* tile = tile_of(widget);
        if (!tile)
            return FALSE;
        *allocation = tile->place;
        return TRUE;
    }

    // A key the platform typed into a tile that its page did not take comes back from the engine
    // to the window, which would pass it on to whatever has the keyboard: another tile's field,
    // or the canvas. Such a key still names the tile view's own window (one from the keyboard
    // names the toplevel): it goes back to its view, as it would had that view the keyboard,
    // which ends it there.
    gboolean on_host_key(GtkWidget* toplevel, GdkEventKey* event, gpointer)
    {
        gpointer owner = nullptr;
        if (event->window)
            gdk_window_get_user_data(event->window, &owner);
        if (!owner || owner == toplevel || !GTK_IS_WIDGET(owner) || !tile_of(GTK_WIDGET(owner)))
            return FALSE;
        gtk_widget_event(GTK_WIDGET(owner), reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }

    // The window's page goes under an overlay the first time a tile is laid over it.
    GtkOverlay* overlay_of(GtkWindow* win)
    {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
        if (child && g_object_get_data(G_OBJECT(child), kOverlayMark))
            return GTK_OVERLAY(child);
        GtkWidget* overlay = gtk_overlay_new();
        g_object_set_data(G_OBJECT(overlay), kOverlayMark, overlay);
        g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
        if (child) {
            g_object_ref(child);
            gtk_container_remove(GTK_CONTAINER(win), child);
            gtk_container_add(GTK_CONTAINER(overlay), child);
            g_object_unref(child);
        }
        gtk_container_add(GTK_CONTAINER(win), overlay);
        gtk_widget_show(overlay);
        g_signal_connect(win, "key-press-event", G_CALLBACK(on_host_key), nullptr);
        g_signal_connect(win, "key-release-event", G_CALLBACK(on_host_key), nullptr);
        remote_input::guard(win);
        return GTK_OVERLAY(overlay);
    }

    // A tile that goes out of sight (a dialog of the window's page covers it) or away while it
    // holds the keyboard hands it to the window's page: otherwise the window is left with no
    // focus at all, what the person types goes nowhere and their first Tab only finds the page.
    void hand_keyboard_to_page(GtkWidget* view)
    {
        if (!gtk_widget_has_focus(view) && !gtk_widget_is_focus(view))
            return;
        GtkWidget* overlay = gtk_widget_get_parent(view);
        if (!overlay || !g_object_get_data(G_OBJECT(overlay), kOverlayMark))
            return;
        if (GtkWidget* page = gtk_bin_get_child(GTK_BIN(overlay)); page && gtk_widget_get_can_focus(page))
            gtk_widget_grab_focus(page);
    }

    // Position and size in logical pixels of the window's client area; GTK applies the window's
    // scale factor.
    void set_place(TileViews::Tile& tile, double x, double y, double width, double height)
    {
        tile.place = { logical(x), logical(y), std::max(1, logical(width)), std::max(1, logical(height)) };
        gtk_widget_set_size_request(GTK_WIDGET(tile.view), tile.place.width, tile.place.height);
        gtk_widget_queue_resize(GTK_WIDGET(tile.view));
    }

    void emit(TileViews::Tile* tile, const char* event, OrderedJson payload)
    {
        if (tile->events)
            tile->events(event, payload);
    }

    // A response the engine would save as a file instead of showing it: a page in a tile never
    // writes into the person's folders.
    bool is_download(WebKitResponsePolicyDecision* decision)
    {
        if (!webkit_response_policy_decision_is_mime_type_supported(decision))
            return true;
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
        SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
        const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        if (!disposition)
            return false;
        std::string_view d(disposition);
        while (!d.empty() && (d.front() == ' ' || d.front() == '\t'))
            d.remove_prefix(1);
        return d.size() >= 10 && g_ascii_strncasecmp(d.data(), "attachment", 10) == 0;
    }

    // Whether the canvas is asked to open a tile for the page: only when the page asks with a
    // gesture (the person's, or the platform's for them), and only a few times per document, so
    // a page cannot fill the canvas.
    bool may_open(TileViews::Tile* tile, WebKitNavigationAction* action)
    {
        if (!webkit_navigation_action_is_user_gesture(action) || tile->opened >= kOpensPerPage)
            return false;
        ++tile->opened;
        return true;
    }

    gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* tile = static_cast<TileViews::Tile*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            if (!is_download(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri_c = request ? webkit_uri_request_get_uri(request) : nullptr;
        std::string uri = uri_c ? uri_c : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Pop-ups never open a window of their own: the canvas is told and decides.
            if (may_open(tile, action))
                emit(tile, "browser:popup", OrderedJson { { "url", uri } });
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (auto intent = browser::parse_keyed_tile_intent(uri, tile->intent_key)) {
            if (may_open(tile, action))
                emit(tile, "browser:tile-intent",
                    OrderedJson { { "kind", intent->kind }, { "video", intent->video }, { "title", intent->title } });
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // window.open reaches the view as a request for a new view: reported the same way, and no
    // view is made.
    GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
    {
        auto* tile = static_cast<TileViews::Tile*>(data);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (may_open(tile, action))
            emit(tile, "browser:popup", OrderedJson { { "url", uri ? uri : "" } });
        return nullptr;
    }

    // The address bar and the spinner follow the tile's top page only: the engine reports loads
    // and the address of the top frame here, never those of frames inside it.
    void emit_nav(WebKitWebView* view, TileViews::Tile* tile, bool loading)
    {
        const char* uri = webkit_web_view_get_uri(view);
        tile->told_loading = loading;
        tile->told_url = uri ? uri : "";
        emit(tile, "browser:nav", OrderedJson { { "url", uri ? uri : "" }, { "loading", loading } });
    }

    // The engine's word that the top page is no longer loading is the last word: a tile told
    // "loading" hears the end of it even when no finished load follows the start it was told of
    // (a frame's navigation after the page had loaded once left the spinner turning for good).
    void on_loading_changed(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        auto* tile = static_cast<TileViews::Tile*>(data);
        if (tile->told_loading && !webkit_web_view_is_loading(view))
            emit_nav(view, tile, false);
    }

    void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_COMMITTED)
            static_cast<TileViews::Tile*>(data)->opened = 0;
        bool loading = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
        if (loading || event == WEBKIT_LOAD_FINISHED)
            emit_nav(view, static_cast<TileViews::Tile*>(data), loading);
    }

    // A page's own navigation shows its address only once it is under way (or, within the page,
    // once it is done), after the load's start was told.
    // The address is what is news here: a notice that leaves it as it was (a frame's doing, say)
    // tells the tile nothing, and never turns its spinner back on.
    void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        auto* tile = static_cast<TileViews::Tile*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        if (tile->told_url == (uri ? uri : ""))
            return;
        emit_nav(view, tile, webkit_web_view_is_loading(view) != FALSE);
    }

    // ---- Loading afresh -----------------------------------------------------------------------
    // How long a page has to answer a script of ours before it counts as hung, and how long a
    // load asked for has to begin.
    constexpr guint kAnswerMs = 3000;
    constexpr guint kBeginMs = 15000;
    // A script world of our own for asking whether the page answers: nothing the page does can
    // answer for it.
    constexpr const char* kAliveWorld = "qv-alive";

    struct Reload {
        WebKitWebView* view = nullptr;
        std::optional<std::string> url;
        // The page's address when asked (the view forgets it when its process is ended).
        std::string address;
        std::function<void(Result<std::string>)> reply;
        bool asking = true; // waiting for the page's answer
        bool restarted = false;
        bool finished = false;
        guint timer = 0;
        gulong load_handler = 0;
        gulong destroy_handler = 0;
        GCancellable* ping = g_cancellable_new();

        ~Reload()
        {
            g_object_unref(ping);
            g_object_unref(view);
        }
    };
    using ReloadRef = std::shared_ptr<Reload>;

    // A reference for a callback's data; dropped by the callback or the handler's end.
    gpointer hold(const ReloadRef& r) { return new ReloadRef(r); }
    void drop(gpointer data, GClosure* = nullptr) { delete static_cast<ReloadRef*>(data); }

    void finish(ReloadRef r, Result<std::string> outcome)
    {
        if (r->finished)
            return;
        r->finished = true;
        if (r->timer)
            g_source_remove(r->timer);
        r->timer = 0;
        for (gulong* handler : { &r->load_handler, &r->destroy_handler })
            if (*handler) {
                g_signal_handler_disconnect(r->view, *handler);
                *handler = 0;
            }
        if (r->reply)
            r->reply(std::move(outcome));
    }

    void on_reload_started(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        if (event != WEBKIT_LOAD_STARTED)
            return;
        ReloadRef r = *static_cast<ReloadRef*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        finish(r, dump_json(Json { { "restarted", r->restarted }, { "url", uri ? uri : "" } }));
    }

    gboolean on_reload_late(gpointer data)
    {
        ReloadRef r = *static_cast<ReloadRef*>(data);
        r->timer = 0;
        finish(r,
            fail(r->url ? "the page did not begin to load within " + std::to_string(kBeginMs / 1000) + " s"
                        : "no new load of the page began within " + std::to_string(kBeginMs / 1000)
                        + " s (the page may have kept itself from being left)"));
        return G_SOURCE_REMOVE;
    }

    // The page answered, or its process was ended: the load itself.
    void begin(const ReloadRef& r)
    {
        r->asking = false;
        r->load_handler = g_signal_connect_data(
            r->view, "load-changed", G_CALLBACK(on_reload_started), hold(r), drop, GConnectFlags(0));
        r->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kBeginMs, on_reload_late, hold(r), [](gpointer d) { drop(d); });
        if (r->url) {
            webkit_web_view_load_uri(r->view, r->url->c_str());
            return;
        }
        if (r->address.empty()) {
            finish(r, fail("the tile has no page to reload"));
            return;
        }
        if (r->restarted)
            webkit_web_view_load_uri(r->view, r->address.c_str());
        else
            webkit_web_view_reload(r->view);
    }

    // A dialog of the page's the engine shows inside the view (alert, confirm, prompt) outlives
    // the page's process: it is closed with it, as by the person's Escape.
    void close_page_dialogs(WebKitWebView* view)
    {
        gtk_container_forall(
            GTK_CONTAINER(view),
            +[](GtkWidget* child, gpointer) {
                if (std::string_view(G_OBJECT_TYPE_NAME(child)) != "WebKitScriptDialogImpl")
                    return;
                if (g_signal_lookup("close", G_OBJECT_TYPE(child)))
                    g_signal_emit_by_name(child, "close");
                else
                    gtk_widget_destroy(child);
            },
            nullptr);
    }

    // No answer in time: the page is hung, its web process ends and the load starts afresh.
    void restart(const ReloadRef& r)
    {
        r->asking = false;
        r->restarted = true;
        g_cancellable_cancel(r->ping);
        webkit_web_view_terminate_web_process(r->view);
        close_page_dialogs(r->view);
        begin(r);
    }

    gboolean on_no_answer(gpointer data)
    {
        ReloadRef r = *static_cast<ReloadRef*>(data);
        r->timer = 0;
        if (r->asking && !r->finished)
            restart(r);
        return G_SOURCE_REMOVE;
    }

    void on_answered(GObject* source, GAsyncResult* res, gpointer data)
    {
        std::unique_ptr<ReloadRef> held(static_cast<ReloadRef*>(data));
        ReloadRef r = *held;
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error))
            g_object_unref(value);
        if (error)
            g_error_free(error);
        if (!r->asking || r->finished)
            return;
        if (r->timer)
            g_source_remove(r->timer);
        r->timer = 0;
        begin(r);
    }
    // Whatever else would start a download (a link marked for it, a script's) is ended before it
    // writes anything.
    void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
    {
        webkit_download_cancel(download);
    }
} // namespace

void load_afresh(
    void* view_ptr, std::optional<std::string> url, bool driven, std::function<void(Result<std::string>)> reply)
{
    auto* view = static_cast<WebKitWebView*>(view_ptr);
    if (!view) {
        if (reply)
            reply(fail("that tile is not open"));
        return;
    }
    if (driven)
        remote_input::drive(view);
    auto r = std::make_shared<Reload>();
    r->view = WEBKIT_WEB_VIEW(g_object_ref(view));
    r->url = std::move(url);
    const char* address = webkit_web_view_get_uri(view);
    r->address = address ? address : "";
    r->reply = std::move(reply);
    r->destroy_handler = g_signal_connect_data(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        finish(*static_cast<ReloadRef*>(data), fail("the tile was closed before the page loaded again"));
    }),
        hold(r), drop, GConnectFlags(0));
    if (!webkit_web_view_get_is_web_process_responsive(view)) {
        restart(r);
        return;
    }
    r->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kAnswerMs, on_no_answer, hold(r), [](gpointer d) { drop(d); });
    webkit_web_view_evaluate_javascript(
        view, "0", -1, kAliveWorld, nullptr, r->ping, on_answered, hold(r));
}

TileViews::TileViews(WindowHost& host)
    : m_host(host)
    , m_contexts(
          "webview-tiles",
          [](WebKitWebContext* context) {
              g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
          },
          [this] {
              for (const std::string& label : labels())
                  (void)close(label);
          })
{
}

TileViews::~TileViews() = default;

Result<void> TileViews::open(const std::string& host_label, const std::string& label, const std::string& url, double x,
    double y, double width, double height, DesktopServices::TileEvents events)
{
    // Tiles show the signed-in account's sites only: what another account (or nobody) had open
    // closes before anything of this one opens, whatever order the change and this call came in.
    m_contexts.follow();
    if (m_tiles.count(label))
        return navigate(label, url);
    auto* win = static_cast<GtkWindow*>(m_host.toplevel(host_label));
    if (!win)
        return fail("no window called \"" + host_label + "\" is open");
    auto tile = std::make_unique<Tile>();
    tile->label = label;
    tile->events = std::move(events);
    tile->owner = this;
    tile->intent_key = secure_random_hex(16);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(browser::tile_script(tile->intent_key).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_contexts.context(),
        "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    tile->view = view;
    g_object_set_data(G_OBJECT(view), kTileMark, tile.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), tile.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), tile.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), tile.get());
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), tile.get());
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(on_loading_changed), tile.get());
    remote_input::watch(view);
    remote_input::guard_clipboard(+[] { return g_tiles_alive > 0; });
    ++g_tiles_alive;

    GtkOverlay* overlay = overlay_of(win);
    set_place(*tile, x, y, width, height);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    // The tile goes with its host window. The view may outlive it a little (a page call in
    // flight holds it): nothing of the view reaches the record after this.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* t = static_cast<Tile*>(data);
        --g_tiles_alive;
        g_object_set_data(G_OBJECT(widget), kTileMark, nullptr);
        g_signal_handlers_disconnect_by_data(widget, t);
        t->view = nullptr;
        auto* owner = t->owner;
        {
            std::lock_guard lock(owner->m_open_mutex);
            owner->m_open.erase(t->label);
        }
        auto node = owner->m_tiles.extract(t->label);
        if (!node.empty())
            g_idle_add(
                +[](gpointer p) -> gboolean {
                    delete static_cast<Tile*>(p);
                    return G_SOURCE_REMOVE;
                },
                node.mapped().release());
    }),
        tile.get());
    m_tiles[label] = std::move(tile);
    {
        std::lock_guard lock(m_open_mutex);
        m_open.insert(label);
    }
    return {};
}

bool TileViews::exists(const std::string& label) const
{
    auto it = m_tiles.find(label);
    return it != m_tiles.end() && it->second->view;
}

bool TileViews::is_open(const std::string& label) const
{
    std::lock_guard lock(m_open_mutex);
    return m_open.count(label) > 0;
}

void* TileViews::view(const std::string& label) const
{
    auto it = m_tiles.find(label);
    return it == m_tiles.end() ? nullptr : it->second->view;
}

Result<void> TileViews::navigate(const std::string& label, const std::string& url)
{
    // A tile of the account before never loads anything for the one now signed in.
    m_contexts.follow();
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return fail("that tile is not open");
    load_afresh(v, url, false);
    return {};
}

Result<void> TileViews::place(const std::string& label, double x, double y, double width, double height, bool visible)
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return {};
    if (!visible || width < 2 || height < 2) {
        hand_keyboard_to_page(GTK_WIDGET(v));
        gtk_widget_hide(GTK_WIDGET(v));
        return {};
    }
    set_place(*m_tiles.at(label), x, y, width, height);
    gtk_widget_show(GTK_WIDGET(v));
    return {};
}

Result<void> TileViews::run_script(const std::string& label, const std::string& script)
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return fail("that tile is not open");
    webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

Result<void> TileViews::focus(const std::string& label)
{
    if (auto* v = static_cast<WebKitWebView*>(view(label)))
        gtk_widget_grab_focus(GTK_WIDGET(v));
    return {};
}

bool TileViews::mute(const std::string& label, bool muted)
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return false;
    webkit_web_view_set_is_muted(v, muted);
    return webkit_web_view_get_is_muted(v) != FALSE;
}

std::optional<std::string> TileViews::address(const std::string& label) const
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
    if (!uri)
        return std::nullopt;
    return std::string(uri);
}

Result<void> TileViews::close(const std::string& label)
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return {};
    hand_keyboard_to_page(GTK_WIDGET(v));
    if (remote_input::printing(v)) {
        // The engine is inside its print dialog for this page: the dialog is cancelled, and the
        // view goes once the engine has left it.
        remote_input::end_print(v);
        g_idle_add(
            +[](gpointer p) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(p));
                g_object_unref(p);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(v));
        return {};
    }
    gtk_widget_destroy(GTK_WIDGET(v));
    return {};
}

std::vector<std::string> TileViews::labels() const
{
    std::vector<std::string> out;
    for (const auto& [label, tile] : m_tiles)
        if (tile->view)
            out.push_back(label);
    return out;
}

} // namespace qv::desktop
