// Scripts the framework puts into its own pages at document start (top frame only).
//
// The page-side interface is one frozen object, window.__QV__, the same in the real web view
// and in a browser connected through the test bridge:
//   __QV__.label                      this window's label ("main", "float-chat", "screen-2")
//   __QV__.transport                  "webview" or "bridge"
//   __QV__.invoke(cmd, args?)         Promise of the command's JSON result; rejects with the
//                                     error text (a string). Binary results (audio_bytes)
//                                     resolve to an ArrayBuffer. Framework commands are named
//                                     "plugin:<group>|<command>": "plugin:window|set_fullscreen"
//                                     {value}, "plugin:opener|open_url" {url},
//                                     "plugin:opener|reveal_item_in_dir" {paths},
//                                     "plugin:path|resolve_directory" {directory: "temp",
//                                     "home", "desktop", "document", "download", "picture",
//                                     "audio", "video", "cache", "config", "data" or "appData"}.
//   __QV__.listen(event, handler)     Promise of an unsubscribe function; handler gets
//                                     {event, payload}. Events reach every app window in order.
//   __QV__.emit(event, payload?)      sends an event to every app window (the sender too).
//   __QV__.fileAddress(path)          the address at which this page can load the local file at
//                                     the absolute `path` (PDF frames, players, pictures,
//                                     download lines); null where the window offers none.
// window.alert shows a native box without waiting; window.confirm answers a Promise<boolean>;
// window.Notification is backed by desktop notifications. Links to http(s), mailto and tel
// with target _blank, or clicked with Ctrl or Shift, open in the system's handler.
#pragma once

#include <string>

namespace qv::desktop {

// The web view's bridge over the script message handler "qv"; key authenticates its messages.
// file_address_base: a file address without its path value (ending in "path="), or empty for
// none.
std::string webview_bridge_script(
    const std::string& label, const std::string& key, const std::string& file_address_base = {});

// The test bridge's page script: reads token and label from the page address and talks over
// WebSocket /ipc.
std::string test_bridge_page_script();

// The four plugins' page parts: opener link rules, alert/confirm, Notification.
std::string opener_page_script();
std::string dialog_page_script();
std::string notification_page_script();

// Delivery of one event into a web view (evaluated in the page). Names and payloads are
// serialised as JSON, never pasted as text.
std::string event_delivery_script(const std::string& event, const std::string& payload_json);

} // namespace qv::desktop
