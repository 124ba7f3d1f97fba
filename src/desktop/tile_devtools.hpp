// The few DevTools-protocol methods the back end uses on a browser tile's page, carried out with
// WebKitGTK's own means: script calls for Runtime.evaluate and Page.getLayoutMetrics, synthetic
// GDK input delivered to the tile's view for Input.dispatchMouseEvent/dispatchKeyEvent (the
// page sees them as real, trusted input), and the view's snapshot as PNG for
// Page.captureScreenshot. Any other method is refused. Main thread only.
#pragma once

#include "shell/desktop_services.hpp"

#include <string>

namespace qv::desktop {

// `view` is the tile's WebKitWebView. `reply` is called at most once, on the main thread, with
// the method's result as JSON text or the failure text the bridge passes on.
void run_devtools_method(
    void* view, const std::string& method, const std::string& params, DesktopServices::TileReply reply);

} // namespace qv::desktop
