#include "desktop/remote_input.hpp"

#include <string>

namespace qv::desktop::remote_input {

namespace {
    // Remote inputs handed to a view and not yet settled: per view, and over all views.
    constexpr const char* kHolds = "qv-remote-input-holds";
    int g_in_flight = 0;
    // Inside deliver(): the event the view is handling is ours.
    int g_delivering = 0;
    constexpr const char* kDriven = "qv-remote-driven";
    // The person's own click or key in the tile since its page last asked for a print dialog (and
    // since the last remote input): what lets the page open one.
    constexpr const char* kGesture = "qv-person-gesture";

    // When the person last pressed or let go of a button or pressed a key of their own in the
    // window, whether they hold a button now, and when remote input last reached a page (all in
    // g_get_monotonic_time's microseconds).
    gint64 g_person_at = 0;
    gint64 g_remote_at = 0;
    bool g_person_pressing = false;

    // The page with the print dialog open (one at a time over all tiles), and the dialog.
    WebKitWebView* g_print_view = nullptr;
    GtkWidget* g_print_dialog = nullptr;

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
        if (from_the_person(widget, event)) {
            g_object_set_data(G_OBJECT(widget), kDriven, nullptr);
            g_object_set_data(G_OBJECT(widget), kGesture, GINT_TO_POINTER(1));
        }
        return FALSE;
    }

    void remote_activity() { g_remote_at = g_get_monotonic_time(); }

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

    // A print dialog is modal to the window: while it is open nothing else in the window takes
    // the person's clicks and keys. A page may open one only right after the person's own click
    // or key in its tile, one for each such gesture, and while no other page has one open; a
    // page calling print() again and again after each Cancel is refused until the person touches
    // its tile again.
    void print_closed()
    {
        g_print_view = nullptr;
        g_print_dialog = nullptr;
    }

    // The engine shows its dialog right after the page was let print; when none showed, the
    // page's turn is over.
    gboolean print_check(gpointer)
    {
        if (g_print_view && !g_print_dialog)
            print_closed();
        return G_SOURCE_REMOVE;
    }

    gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer)
    {
        bool gesture = g_object_get_data(G_OBJECT(view), kGesture) != nullptr;
        if (driven(view) || !gesture || g_print_view)
            return TRUE;
        g_object_set_data(G_OBJECT(view), kGesture, nullptr);
        g_print_view = view;
        g_idle_add(print_check, nullptr);
        return FALSE;
    }

    bool is_print_dialog(GObject* object)
    {
        static GType type = g_type_from_name("GtkPrintUnixDialog");
        if (!type)
            type = g_type_from_name("GtkPrintUnixDialog");
        return type && G_TYPE_CHECK_INSTANCE_TYPE(object, type);
    }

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
        if (g_print_view && !g_print_dialog && is_print_dialog(object)) {
            g_print_dialog = GTK_WIDGET(object);
            for (const char* signal : { "hide", "destroy" })
                g_signal_connect(object, signal, G_CALLBACK(+[](GtkWidget* w, gpointer) {
                    g_signal_handlers_disconnect_by_data(w, &g_print_dialog);
                    if (g_print_dialog == w)
                        print_closed();
                }),
                    &g_print_dialog);
        }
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

    // ---- The person's clipboard and selection ---------------------------------------------------

    // How long after the person's own click, key or letting go of a button a write of this
    // process still counts as theirs (a copy their key or click asked for, a selection they
    // made).
    constexpr gint64 kPersonWriteUs = 1'500'000;

    // What the person last had in each of the two, to put back.
    struct Held {
        GdkAtom atom = GDK_NONE;
        GtkClipboard* clipboard = nullptr;
        std::string text;
        bool known = false;
        unsigned generation = 0;
    };
    Held g_held[2];
    bool (*g_tiles_open)() = nullptr;

    gboolean on_any_person_input(GSignalInvocationHint*, guint, const GValue* params, gpointer)
    {
        auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
        auto* event = static_cast<GdkEvent*>(g_value_get_boxed(&params[1]));
        if (!event || !from_the_person(widget, event))
            return TRUE;
        g_person_at = g_get_monotonic_time();
        if (event->type == GDK_BUTTON_PRESS)
            g_person_pressing = true;
        else if (event->type == GDK_BUTTON_RELEASE)
            g_person_pressing = false;
        return TRUE;
    }

    // Whether a write happening now is the person's: their own input is the last that reached
    // the window, and it is recent (or a button of theirs is down: a selection being dragged).
    bool person_writes_now()
    {
        if (!g_tiles_open || !g_tiles_open())
            return true;
        if (g_remote_at > g_person_at)
            return false;
        return g_person_pressing || g_get_monotonic_time() - g_person_at < kPersonWriteUs;
    }

    // Whether this process owns the selection now (not another program): the owner is then one
    // of its own windows.
    bool owned_here(GdkAtom atom)
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* owner = display ? gdk_selection_owner_get_for_display(display, atom) : nullptr;
        return owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
    }

    struct Reading {
        Held* held;
        unsigned generation;
    };

    void keep_text(GtkClipboard*, const gchar* text, gpointer data)
    {
        std::unique_ptr<Reading> r(static_cast<Reading*>(data));
        if (r->held->generation != r->generation)
            return;
        r->held->known = text != nullptr;
        r->held->text = text ? text : "";
    }

    void remember(Held& held)
    {
        gtk_clipboard_request_text(held.clipboard, keep_text, new Reading { &held, held.generation });
    }

    // What this process puts back is served from `held` under an owner of its own, which tells
    // its own change apart from a page's.
    GObject* putting_back()
    {
        static GObject* owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        return owner;
    }

    void serve_held(GtkClipboard* clipboard, GtkSelectionData* selection, guint, gpointer)
    {
        for (auto& held : g_held)
            if (held.clipboard == clipboard && held.known)
                gtk_selection_data_set_text(selection, held.text.c_str(), static_cast<gint>(held.text.size()));
    }

    void put_back(Held& held)
    {
        if (!held.known) {
            gtk_clipboard_clear(held.clipboard);
            return;
        }
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        gtk_clipboard_set_with_owner(
            held.clipboard, targets, static_cast<guint>(count), serve_held, [](GtkClipboard*, gpointer) {}, putting_back());
        gtk_target_table_free(targets, count);
    }

    void on_owner_change(GtkClipboard* clipboard, GdkEvent*, gpointer data)
    {
        Held& held = *static_cast<Held*>(data);
        ++held.generation;
        if (!owned_here(held.atom)) {
            // Another program's (what the person selected or copied there), or nobody's.
            remember(held);
            return;
        }
        if (gtk_clipboard_get_owner(clipboard) == putting_back())
            return;
        if (person_writes_now()) {
            remember(held);
            return;
        }
        // A page wrote without the person: what they had goes back, or nothing stays.
        put_back(held);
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
    g_object_set_data(obj, kGesture, nullptr);
    remote_activity();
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

void drive(WebKitWebView* view)
{
    g_object_set_data(G_OBJECT(view), kDriven, GINT_TO_POINTER(1));
    g_object_set_data(G_OBJECT(view), kGesture, nullptr);
    remote_activity();
}

void touched_from_afar() { remote_activity(); }

bool printing(WebKitWebView* view) { return view && g_print_view == view; }

void end_print(WebKitWebView* view)
{
    if (!printing(view))
        return;
    if (g_print_dialog && GTK_IS_DIALOG(g_print_dialog))
        gtk_dialog_response(GTK_DIALOG(g_print_dialog), GTK_RESPONSE_CANCEL);
}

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
    // The page's print dialog goes with its tile.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
        auto* v = WEBKIT_WEB_VIEW(w);
        if (printing(v)) {
            end_print(v);
            g_print_view = nullptr;
        }
    }),
        nullptr);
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

void guard_clipboard(bool (*tiles_open)())
{
    if (g_tiles_open)
        return;
    g_tiles_open = tiles_open;
    for (const char* signal : { "button-press-event", "button-release-event", "key-press-event" })
        g_signal_add_emission_hook(
            g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, on_any_person_input, nullptr, nullptr);
    GdkAtom atoms[2] = { GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY };
    for (int i = 0; i < 2; ++i) {
        Held& held = g_held[i];
        held.atom = atoms[i];
        held.clipboard = gtk_clipboard_get(atoms[i]);
        g_signal_connect(held.clipboard, "owner-change", G_CALLBACK(on_owner_change), &held);
        remember(held);
    }
}

} // namespace qv::desktop::remote_input
