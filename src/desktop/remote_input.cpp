#include "desktop/remote_input.hpp"

namespace qv::desktop::remote_input {

namespace {
    // Remote inputs handed to a view and not yet settled: per view, and over all views.
    constexpr const char* kHolds = "qv-remote-input-holds";
    int g_in_flight = 0;
    // Inside deliver(): the event the view is handling is ours.
    int g_delivering = 0;
    constexpr const char* kDriven = "qv-remote-driven";

    int holds_of(WebKitWebView* view) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kHolds)); }

    // A key the platform typed names the tile view's own window, also when the engine hands back
    // one its page left alone; the person's keys name the window around it.
    bool from_the_person(GtkWidget* widget, GdkEvent* event)
    {
        if (g_delivering > 0)
            return false;
        if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE)
            return true;
        GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
        return event->key.window && event->key.window == gtk_widget_get_window(toplevel);
    }

    gboolean on_person_input(GtkWidget* widget, GdkEvent* event, gpointer)
    {
        if (from_the_person(widget, event))
            g_object_set_data(G_OBJECT(widget), kDriven, nullptr);
        return FALSE;
    }

    // ---- Native UI a page asks for ------------------------------------------------------------
    // While the tile is driven from afar, each is refused the way a person who said no would
    // refuse it, so the page goes on.

    gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        return driven(view);
    }

    gboolean on_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer)
    {
        if (!driven(view))
            return FALSE;
        webkit_option_menu_close(menu);
        return TRUE;
    }

    // A request the page made of the person, turned down the request's own way.
    template <class Request, void (*turn_down)(Request*)>
    gboolean on_request(WebKitWebView* view, Request* request, gpointer)
    {
        if (!driven(view))
            return FALSE;
        turn_down(request);
        return TRUE;
    }

    gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) { return driven(view); }

    // alert is dismissed, confirm and prompt are cancelled; leaving the page is allowed, so that
    // a page cannot keep the tile from navigating.
    gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer)
    {
        if (!driven(view))
            return FALSE;
        if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }

    // The engine's other pickers (dates and times, a field's suggestions) have no signal of their
    // own: a popover or pop-up window that a driven tile's view gets is put away as soon as it
    // shows, before it is drawn. Put away from the main loop, not inside its showing, as the
    // engine lets go of a picker once it is closed. A popover never takes the keyboard meanwhile.
    gboolean put_away(gpointer data)
    {
        auto* widget = GTK_WIDGET(data);
        if (gtk_widget_get_visible(widget))
            gtk_widget_hide(widget);
        g_object_unref(widget);
        return G_SOURCE_REMOVE;
    }

    // The widget a popover or pop-up window belongs to, when it is a tile driven from afar.
    GtkWidget* driven_owner(GObject* object)
    {
        GtkWidget* owner = GTK_IS_POPOVER(object) ? gtk_popover_get_relative_to(GTK_POPOVER(object))
            : GTK_IS_WINDOW(object)               ? gtk_window_get_attached_to(GTK_WINDOW(object))
                                                  : nullptr;
        return owner && g_object_get_data(G_OBJECT(owner), kDriven) ? owner : nullptr;
    }

    // A popover joins its window before it shows, and takes the keyboard as it shows: one of a
    // driven tile's does not.
    gboolean on_any_parent_set(GSignalInvocationHint*, guint, const GValue* params, gpointer)
    {
        GObject* object = G_OBJECT(g_value_get_object(&params[0]));
        if (GTK_IS_POPOVER(object) && driven_owner(object))
            gtk_popover_set_modal(GTK_POPOVER(object), FALSE);
        return TRUE;
    }

    gboolean on_any_show(GSignalInvocationHint*, guint, const GValue* params, gpointer)
    {
        GObject* object = G_OBJECT(g_value_get_object(&params[0]));
        if (driven_owner(object))
            g_idle_add_full(G_PRIORITY_HIGH_IDLE, put_away, g_object_ref(object), nullptr);
        return TRUE;
    }

    // Whether GTK is handling a click or key of the person's right now (what it does then, the
    // person does).
    bool person_acting()
    {
        GdkEvent* event = gtk_get_current_event();
        if (!event)
            return false;
        bool person = false;
        switch (event->type) {
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_END:
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: {
            GtkWidget* widget = gtk_get_event_widget(event);
            person = widget && from_the_person(widget, event);
            break;
        }
        default:
            break;
        }
        gdk_event_free(event);
        return person;
    }

    // Whether a focus move in the window now would come from remote input: input in flight, or
    // a page driven from afar handing on the keyboard it holds (`focused`, the window's focus
    // widget), while the person is not clicking or typing themselves.
    bool moves_focus(GtkWidget* focused)
    {
        if (person_acting())
            return false;
        if (g_in_flight > 0)
            return true;
        return focused && WEBKIT_IS_WEB_VIEW(focused) && g_object_get_data(G_OBJECT(focused), kDriven);
    }
} // namespace

const char* refusal(const GdkEvent* event)
{
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
        // The primary and the menu button only: the middle one pastes, the others are the
        // person's own (back, forward) and mean nothing to a page driven from afar.
        if (event->button.button != 1 && event->button.button != 3)
            return "a middle click would paste the person's selection, so it is not passed on";
        return nullptr;
    case GDK_MOTION_NOTIFY:
        if (event->motion.state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))
            return "a drag is not passed on";
        return nullptr;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
        // Shift alone is how a key types its upper letter; Control, Alt and the like make the key
        // a command (Ctrl+V, Ctrl+Shift+V), and Insert with Shift pastes too.
        constexpr guint kCommand = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
        guint keyval = event->key.keyval;
        if ((event->key.state & kCommand) || keyval == GDK_KEY_Insert || keyval == GDK_KEY_KP_Insert
            || keyval == GDK_KEY_Paste || keyval == GDK_KEY_Copy || keyval == GDK_KEY_Cut)
            return "a key that could paste the person's clipboard is not passed on";
        return nullptr;
    }
    default:
        return nullptr;
    }
}

bool deliver(WebKitWebView* view, GdkEvent* event)
{
    if (refusal(event))
        return false;
    auto* obj = G_OBJECT(view);
    int holds = holds_of(view);
    // While it is in flight the view may not take the keyboard: a press would otherwise move
    // the person's focus (and their typing) into the tile.
    if (holds == 0)
        gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
    g_object_set_data(obj, kHolds, GINT_TO_POINTER(holds + 1));
    ++g_in_flight;
    g_object_set_data(obj, kDriven, GINT_TO_POINTER(1));
    ++g_delivering;
    bool taken = gtk_widget_event(GTK_WIDGET(view), event);
    --g_delivering;
    return taken;
}

void settle(WebKitWebView* view)
{
    int holds = holds_of(view);
    if (holds <= 0)
        return;
    g_object_set_data(G_OBJECT(view), kHolds, GINT_TO_POINTER(holds - 1));
    --g_in_flight;
    // Inputs of several requests may overlap; the last to settle gives the view its focus back.
    if (holds == 1)
        gtk_widget_set_can_focus(GTK_WIDGET(view), TRUE);
}

bool driven(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kDriven) != nullptr; }

void watch(WebKitWebView* view)
{
    for (const char* signal : { "button-press-event", "key-press-event", "touch-event" })
        g_signal_connect(view, signal, G_CALLBACK(on_person_input), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "show-option-menu", G_CALLBACK(on_option_menu), nullptr);
    g_signal_connect(view, "run-file-chooser",
        G_CALLBACK((on_request<WebKitFileChooserRequest, webkit_file_chooser_request_cancel>)), nullptr);
    g_signal_connect(view, "run-color-chooser",
        G_CALLBACK((on_request<WebKitColorChooserRequest, webkit_color_chooser_request_cancel>)), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "authenticate",
        G_CALLBACK((on_request<WebKitAuthenticationRequest, webkit_authentication_request_cancel>)), nullptr);
    g_signal_connect(view, "permission-request",
        G_CALLBACK((on_request<WebKitPermissionRequest, webkit_permission_request_deny>)), nullptr);

    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        g_signal_add_emission_hook(
            g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, on_any_parent_set, nullptr, nullptr);
        g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, on_any_show, nullptr, nullptr);
    }
}

void guard(GtkWindow* window)
{
    // Handing the keyboard on (a Tab past a page's last field) asks the window to move it; such
    // a move that remote input caused is taken as done, and nothing moves.
    g_signal_connect(window, "focus", G_CALLBACK(+[](GtkWidget* w, GtkDirectionType, gpointer) -> gboolean {
        return moves_focus(gtk_window_get_focus(GTK_WINDOW(w)));
    }),
        nullptr);
}

} // namespace qv::desktop::remote_input
