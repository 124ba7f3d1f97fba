// Input the platform gives a browser tile from afar, told apart from the person's own. Remote
// input works only the tile's page: it never moves the person's keyboard, and nothing native
// (menus, pickers, dialogs, a drag) opens over their screen for it. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::desktop::remote_input {

// Why the event may not be given from afar, or nullptr when it may: remote input never carries a
// gesture that pastes (a middle click pastes the person's selection from whatever program they
// selected text in, and a paste key or a modified key their clipboard), so nothing of the
// person's reaches a page the platform drives.
const char* refusal(const GdkEvent* event);

// Hands a synthetic event to the tile's view alone; what the view answers (false, and nothing
// handed over, for an event refusal() turns down). From here until
// settle() the input is in flight: the view may not take the keyboard, and no focus moves in the
// window, since the page's answer to it (a Tab past its last field hands the keyboard on)
// arrives in the meantime. The tile counts as driven from afar from now on.
bool deliver(WebKitWebView* view, GdkEvent* event);
// The page has handled the input given with deliver(); once for each.
void settle(WebKitWebView* view);

// Whether the tile's last input came from afar: set by deliver(), cleared by the person's own
// click or key in the tile. What the page asks for meanwhile is asked for by the platform.
bool driven(WebKitWebView* view);

// Marks the tile driven from afar without input (a reload the platform asked for): what the page
// asks for meanwhile is refused as during remote input.
void drive(WebKitWebView* view);

// Something of the platform's reached a page without input (a script call runs as a gesture of
// the page's): the page may not take the clipboard on the strength of it.
void touched_from_afar();

// Whether the tile's page has a print dialog open; ends_print() cancels it (the dialog goes
// with its tile).
bool printing(WebKitWebView* view);
void end_print(WebKitWebView* view);

// Watches the tile's view for the person's own clicks and keys, and refuses the native UI its
// page asks for while driven from afar: menus, pickers, dialogs, permission prompts.
void watch(WebKitWebView* view);

// Keeps remote input from moving the keyboard between the window's widgets.
void guard(GtkWindow* window);

// Keeps the person's clipboard and selection (CLIPBOARD and PRIMARY) theirs while browser tiles
// are open (`tiles_open` says whether any is): a write by this process that does not follow the
// person's own click or key (a page's script on a timer, a page given a remote click as its
// gesture, a page's own programmatic selection) is undone, and the text the person last had
// there is put back. Once per process.
void guard_clipboard(bool (*tiles_open)());

} // namespace qv::desktop::remote_input
