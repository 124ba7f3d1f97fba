// Page actions that the platform's web canvas asks of a browser tile on this machine: click,
// type, press a key, reload, take a picture. Each runs on a thread of its own (it blocks on the
// page through the DevTools bridge) and ends in one answer object for the platform.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv {
struct App;
}

namespace qv::browser {

struct PageAction {
    std::string act;
    std::string tile;
    std::string button = "left";
    std::string text;
    double x = 0;
    double y = 0;
};

// Carries the action out and answers {ok, detail, ...} or {ok: false, error}.
Json browser_act(App& app, const PageAction& action);

// A key of the named-key table.
struct NamedKey {
    std::string_view name; // "Enter": sent as key and as code
    int code; // the virtual-key code
    std::string_view text; // empty for keys that type nothing
};
// Looks a name up after trimming white space and lower-casing ASCII letters.
std::optional<NamedKey> find_named_key(std::string_view typed);

// The protocol calls of each action, in order (method, parameters).
Json click_events(const PageAction& action);
Json type_events(std::string_view text);
Json key_events(const NamedKey& key);

// The capture area from a layout-metrics reply: {x, y, width, height}.
struct Area {
    double x = 0, y = 0, width = 1024, height = 768;
};
Area capture_area(const std::string& metrics_reply);

} // namespace qv::browser
