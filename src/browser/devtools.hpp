// Driving the page inside a browser tile: one protocol method at a time through the window
// layer's shim, a script evaluated for its JSON value, and the tile's film controlled by the
// embedded video script. Every call here blocks its caller until the page answers or the time
// limit passes: never call them on the main thread, which has to run the request.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <string>

namespace qv {
struct App;
}

namespace qv::browser {

// Held by the App (app.timings); tests shorten it.
struct BrowserTiming {
    // How long a caller waits for the page's answer to one protocol call.
    std::chrono::milliseconds devtools_wait { 20'000 };
    // How long browser_mute waits for the window thread to set and read back the muted state.
    std::chrono::milliseconds mute_wait { 3'000 };
};

// Mutes or unmutes the tile's view and answers the state read back; "the webview did not answer"
// when the window thread has not done so within the limit. Blocking, like the calls above.
Result<bool> tile_mute(App& app, const std::string& label, bool muted);

// The method's result as JSON text, or one of the bridge's failure texts.
Result<std::string> tile_devtools_call(
    App& app, const std::string& id, const std::string& method, const std::string& params);

// The value of `expression` as JSON text ("null" without one); a throw or a broken answer is a
// failure text. The page sees the evaluation as a user gesture, and a promise is awaited.
Result<std::string> page_evaluate(App& app, const std::string& id, const std::string& expression);

// The video script with the action and the value written in.
std::string video_script(const std::string& action, double value);

// The shortest decimal text that reads back as the same double (10, 0.5, -2.25).
std::string shortest_decimal(double value);

} // namespace qv::browser
