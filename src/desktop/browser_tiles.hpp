// Browser tiles on GTK: child WebKit views laid over an app window's page. Main thread only.
// The tiles share one web context of their own: it has no page-interface handler and does not
// know the app's scheme, so nothing a tile shows can reach a command or the app's pages. Its
// website data (cookies, site storage, cache) is the signed-in account's own; a change of
// account closes every tile and the next one opens in the new account's context.
#pragma once

#include "core/result.hpp"
#include "desktop/account_contexts.hpp"
#include "desktop/window_host.hpp"
#include "shell/desktop_services.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::desktop {

// Loads `url` in a tile's view (a WebKitWebView), or reloads its page when there is none. A page
// that does not answer within a moment (an endless loop, or blocked behind a dialog of its own)
// first has its web process ended, so that the load starts afresh. `driven`: asked for from
// afar, so the page's prompts meanwhile (leaving the page, alert, confirm) are refused as they
// are during other remote input. `reply`, when given, hears once, on the main thread, the JSON
// text {"url", "restarted"} when a new load of the page has begun, or why none did.
void load_afresh(void* view, std::optional<std::string> url, bool driven,
    std::function<void(Result<std::string>)> reply = {});

class TileViews {
public:
    explicit TileViews(WindowHost& host);
    ~TileViews();
    TileViews(const TileViews&) = delete;
    TileViews& operator=(const TileViews&) = delete;

    Result<void> open(const std::string& host_label, const std::string& label, const std::string& url, double x,
        double y, double width, double height, DesktopServices::TileEvents events);
    bool exists(const std::string& label) const;
    // The same answer from any thread, without waiting for the main thread (page calls look a
    // tile up before every protocol call).
    bool is_open(const std::string& label) const;
    Result<void> navigate(const std::string& label, const std::string& url);
    Result<void> place(const std::string& label, double x, double y, double width, double height, bool visible);
    Result<void> run_script(const std::string& label, const std::string& script);
    Result<void> focus(const std::string& label);
    // The muted state read back after the change; false when there is no such tile.
    bool mute(const std::string& label, bool muted);
    std::optional<std::string> address(const std::string& label) const;
    Result<void> close(const std::string& label);
    std::vector<std::string> labels() const;
    // The tile's WebKitWebView (as void*), nullptr when there is none.
    void* view(const std::string& label) const;

    struct Tile;

private:
    WindowHost& m_host;
    // Declared before the tiles, so the tiles go first.
    AccountContexts m_contexts;
    std::map<std::string, std::unique_ptr<Tile>> m_tiles;
    mutable std::mutex m_open_mutex;
    std::set<std::string> m_open; // labels of the living views
};

} // namespace qv::desktop
