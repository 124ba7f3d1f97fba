#include "desktop/browser_tiles.hpp"

#include "browser/address.hpp"
#include "desktop/remote_input.hpp"
#include "shell/config.hpp"

#include "core/encode.hpp"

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
    // What the tile was last told of loading.
    bool told_loading = false;
};

namespace {
    constexpr const char* kOverlayMark = "qv-tile-overlay";
    // Tiles one document of a tile may open (pop-ups and intents together); a new top-level
    // document starts afresh, a navigation within the page does not.
    constexpr int kOpensPerPage = 3;
    constexpr const char* kTileMark = "qv-tile";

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
    void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        emit_nav(view, static_cast<TileViews::Tile*>(data), webkit_web_view_is_loading(view) != FALSE);
    }

    // Whatever else would start a download (a link marked for it, a script's) is ended before it
    // writes anything.
    void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
    {
        webkit_download_cancel(download);
    }
} // namespace

TileViews::TileViews(WindowHost& host)
    : m_host(host)
{
}

TileViews::~TileViews()
{
    if (m_context)
        g_object_unref(static_cast<WebKitWebContext*>(m_context));
}

Result<void> TileViews::open(const std::string& host_label, const std::string& label, const std::string& url, double x,
    double y, double width, double height, DesktopServices::TileEvents events)
{
    if (m_tiles.count(label))
        return navigate(label, url);
    auto* win = static_cast<GtkWindow*>(m_host.toplevel(host_label));
    if (!win)
        return fail("no window called \"" + host_label + "\" is open");
    if (!m_context) {
        // Storage apart from the app's pages and from preview windows.
        auto base = data_dir();
        WebKitWebsiteDataManager* mgr = base
            ? webkit_website_data_manager_new("base-data-directory", (*base / "webview-tiles").c_str(),
                "base-cache-directory",
                (std::string(g_get_user_cache_dir()) + "/" + base->filename().string() + "/webview-tiles").c_str(),
                nullptr)
            : webkit_website_data_manager_new_ephemeral();
        m_context = webkit_web_context_new_with_website_data_manager(mgr);
        g_object_unref(mgr);
        g_signal_connect(m_context, "download-started", G_CALLBACK(on_download_started), nullptr);
    }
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
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
        static_cast<WebKitWebContext*>(m_context), "user-content-manager", ucm, nullptr));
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

    GtkOverlay* overlay = overlay_of(win);
    set_place(*tile, x, y, width, height);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    // The tile goes with its host window. The view may outlive it a little (a page call in
    // flight holds it): nothing of the view reaches the record after this.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* t = static_cast<Tile*>(data);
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
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return fail("that tile is not open");
    webkit_web_view_load_uri(v, url.c_str());
    return {};
}

Result<void> TileViews::place(const std::string& label, double x, double y, double width, double height, bool visible)
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return {};
    if (!visible || width < 2 || height < 2) {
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
    if (auto* v = static_cast<WebKitWebView*>(view(label)))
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
