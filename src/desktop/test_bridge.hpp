// The test bridge: the window application's pages and commands served on loopback, for
// browser tests and outside checks. Off unless QUORVANE_TEST_BRIDGE names a file.
//
// Contract with the pages (the same in the real web view, see page_scripts.hpp):
//   window.__QV__ = { label, transport, invoke(cmd, args?), listen(event, handler), emit(event, payload?) }
//   - invoke resolves to the command's JSON result (an ArrayBuffer for binary results) or
//     rejects with the error text; listen resolves to an unsubscribe function and handlers get
//     {event, payload}; emit reaches every app window, the sender included.
//   - Here the object is made by a script injected into "/index.html" (first thing in <head>):
//     it reads `token` and `label` (default "main") from the page's own address
//     (http://127.0.0.1:PORT/?token=T&label=main) and opens WebSocket /ipc with them. The
//     window's root is still chosen by the page from `screen` / `float` as usual.
//
// Wire protocol of WebSocket /ipc?token=T&label=L (one connection is one window):
//   client -> {"id":1,"cmd":"self_info","args":{}}
//   server -> {"id":1,"ok":true,"value":...} | {"id":1,"ok":false,"error":"..."}
//             | {"id":1,"ok":true,"blob":"/__qv/blob/<id>"} (binary result, fetch once with ?token=T)
//   server -> {"event":"console-data","payload":{...}}   every event, in emission order
//   client -> {"emit":"canvas:screens","payload":...}    to every app window
// A wrong or missing token is refused with HTTP 403 before anything runs. The server listens
// on 127.0.0.1 only, on a free port, and writes {"port":N,"token":"<64 hex>"} (mode 0600) to
// the named file once it accepts connections.
#pragma once

#include "core/result.hpp"
#include "desktop/context.hpp"

#include <memory>
#include <string>

namespace qv {
struct App;
}

namespace qv::desktop {

class IpcRouter;

class TestBridge {
public:
    // page_scripts: the plugins' page scripts, added after the bridge's own script.
    static Result<std::unique_ptr<TestBridge>> start(
        App& app, IpcRouter& router, const Capability& capability, const std::string& file, std::string page_scripts);
    ~TestBridge();
    void stop();
    unsigned short port() const;
    const std::string& token() const;

    struct Impl;

private:
    explicit TestBridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// index.html with the bridge's script put first into <head> (or in front of everything).
std::string inject_bridge_script(const std::string& html, const std::string& script);

} // namespace qv::desktop
