// Handlers of the canvas's requests that take seconds: a screenshot, an action on a browser tile
// and a new project. Each runs on a thread of its own and answers the platform itself.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "local/timing.hpp"

#include <functional>
#include <string>

namespace qv {
struct App;
}

namespace qv::local {

void screen_request(App& app, const std::string& request_id);
void browser_request(App& app, const std::string& request_id, const std::string& act, const std::string& tile,
    const std::string& text, const std::string& button, double x, double y);
// Runs browser_request after every earlier request for the same tile has been answered: the
// requests of one tile run one after another in the order given, those of different tiles side
// by side.
void queue_browser_request(App& app, const std::string& request_id, const std::string& act, const std::string& tile,
    const std::string& text, const std::string& button, double x, double y);
void create_project_request(App& app, const std::string& request_id, const std::string& slug_text);

// Sends the answer with clientId and requestId; nothing while signed out; outcome ignored.
void post_client_result(App& app, const std::string& request_id, Json answer);

// `keep_going`, when given, is polled while the request runs; false ends it (at exit).
Result<std::string> post_new_project(const std::string& base, const std::string& token, const std::string& slug,
    const std::string& name, const LocalTiming& timing, std::function<bool()> keep_going = {});

} // namespace qv::local
