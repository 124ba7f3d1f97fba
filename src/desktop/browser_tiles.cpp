#include "desktop/browser_tiles.hpp"

#include "browser/address.hpp"
#include "shell/config.hpp"

#include <algorithm>
#include <cmath>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::desktop {

struct TileViews::Tile {
    std::string label;
    WebKitWebView* view = nullptr;
    DesktopServices::TileEvents events;
    TileViews* owner = nullptr;
};

namespace {
    constexpr const char* kOverlayMark = "qv-tile-overlay";

    int logical(double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; }

    // The window's page goes under an overlay the first time a tile is laid over it.
    GtkOverlay* overlay_of(GtkWindow* win)
    {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
        if (child && g_object_get_data(G_OBJECT(child), kOverlayMark))
            return GTK_OVERLAY(child);
        GtkWidget* overlay = gtk_overlay_new();
        g_object_set_data(G_OBJECT(overlay), kOverlayMark, overlay);
        if (child) {
            g_object_ref(child);
            gtk_container_remove(GTK_CONTAINER(win), child);
            gtk_container_add(GTK_CONTAINER(overlay), child);
            g_object_unref(child);
        }
        gtk_container_add(GTK_CONTAINER(win), overlay);
        gtk_widget_show(overlay);
        return GTK_OVERLAY(overlay);
    }

    // Position as margins from the top-left corner of the window's client area, size as the
    // size request; GTK applies the window's scale factor to both.
    void set_place(GtkWidget* w, double x, double y, double width, double height)
    {
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_widget_set_valign(w, GTK_ALIGN_START);
        gtk_widget_set_margin_start(w, std::max(0, logical(x)));
        gtk_widget_set_margin_top(w, std::max(0, logical(y)));
        gtk_widget_set_size_request(w, std::max(1, logical(width)), std::max(1, logical(height)));
    }

    gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* tile = static_cast<TileViews::Tile*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri_c = request ? webkit_uri_request_get_uri(request) : nullptr;
        std::string uri = uri_c ? uri_c : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Pop-ups never open a window of their own: the canvas is told and decides.
            if (tile->events)
                tile->events("browser:popup", Json { { "url", uri } });
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (auto intent = browser::parse_tile_intent(uri)) {
            if (tile->events)
                tile->events("browser:tile-intent",
                    Json { { "kind", intent->kind }, { "video", intent->video }, { "title", intent->title } });
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (tile->events)
            tile->events("browser:nav", Json { { "url", uri }, { "loading", true } });
        return FALSE;
    }

    // window.open reaches the view as a request for a new view: reported the same way, and no
    // view is made.
    GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
    {
        auto* tile = static_cast<TileViews::Tile*>(data);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (tile->events)
            tile->events("browser:popup", Json { { "url", uri ? uri : "" } });
        return nullptr;
    }

    void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        auto* tile = static_cast<TileViews::Tile*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        if (tile->events)
            tile->events("browser:nav", Json { { "url", uri ? uri : "" }, { "loading", false } });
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
    }
    auto tile = std::make_unique<Tile>();
    tile->label = label;
    tile->events = std::move(events);
    tile->owner = this;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(browser::tile_script().c_str(),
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
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), tile.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), tile.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), tile.get());

    GtkOverlay* overlay = overlay_of(win);
    set_place(GTK_WIDGET(view), x, y, width, height);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url.c_str());
    // The tile goes with its host window.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* t = static_cast<Tile*>(data);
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
    set_place(GTK_WIDGET(v), x, y, width, height);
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

Result<bool> TileViews::mute(const std::string& label, bool muted)
{
    auto* v = static_cast<WebKitWebView*>(view(label));
    if (!v)
        return fail("that tile is not open");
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
