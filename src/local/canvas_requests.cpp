#include "local/canvas_requests.hpp"

#include "browser/address.hpp"
#include "browser/page_actions.hpp"
#include "core/encode.hpp"
#include "core/white_space.hpp"
#include "local/ops.hpp"
#include "local/timing.hpp"
#include "os/screen_capture.hpp"
#include "platform/text.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace qv::local {

Result<std::string> post_new_project(const std::string& base, const std::string& token, const std::string& slug,
    const std::string& name, const LocalTiming& timing, std::function<bool()> keep_going)
{
    HttpRequest req = PlatformClient::request(SignedIn { base, token }, "POST", "/api/projects");
    req.timeout = timing.create_project_timeout;
    req.keep_going = keep_going;
    req.set_json(OrderedJson { { "name", name }, { "slug", slug } });
    auto res = TRY(http_send(req));
    if (res.ok())
        return slug;
    auto body = parse_json_lenient(res.body);
    if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string())
        return fail((*body)["error"].get<std::string>());
    return fail("HTTP " + std::to_string(res.status));
}

void post_client_result(App& app, const std::string& request_id, Json answer)
{
    auto client_id = local_client_id(app.local);
    auto token = load_api_token();
    if (!token)
        return;
    auto base = load_config().base_url;
    answer["clientId"] = client_id;
    answer["requestId"] = request_id;
    HttpRequest req = PlatformClient::request(SignedIn { base, *token }, "POST", "/api/clients/result");
    req.timeout = app.timings.get<LocalTiming>().result_timeout;
    req.keep_going = [&app] { return !app.tasks.stop_requested(); };
    req.set_json(answer);
    (void)http_send(req);
}

void create_project_request(App& app, const std::string& request_id, const std::string& slug_text)
{
    Json answer { { "ok", true } };
    auto outcome = [&]() -> Result<std::string> {
        auto config = load_config();
        auto token = load_api_token();
        if (!token)
            return fail("this launcher is not signed in, so there is no person to create it as");
        auto name = std::string(trim_white_space(slug_text));
        if (name.empty())
            return fail("no name was given for the project");
        auto slug = platform::slug_from_name(name);
        if (slug.empty())
            return fail("\"" + name + "\" has no letters or digits to make a slug from");
        auto base = config.base_url;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return post_new_project(
            base, *token, slug, name, app.timings.get<LocalTiming>(), [&app] { return !app.tasks.stop_requested(); });
    }();
    if (outcome) {
        answer["slug"] = *outcome;
        answer["detail"] = "created " + *outcome;
    } else {
        answer["ok"] = false;
        answer["error"] = outcome.error().message;
    }
    post_client_result(app, request_id, std::move(answer));
}

void screen_request(App& app, const std::string& request_id)
{
    Json answer { { "ok", true } };
    auto shot = os::capture_screens();
    if (!shot) {
        answer["ok"] = false;
        answer["error"] = shot.error().message;
    } else {
        answer["image"] = base64_encode(shot->image);
        answer["width"] = shot->width;
        answer["height"] = shot->height;
        answer["monitor"] = shot->monitor;
        answer["monitors"] = shot->monitors;
        answer["detail"]
            = std::to_string(shot->width) + "\xC3\x97" + std::to_string(shot->height) + " of " + shot->monitor;
    }
    post_client_result(app, request_id, std::move(answer));
}

void browser_request(App& app, const std::string& request_id, const std::string& act, const std::string& tile,
    const std::string& text, const std::string& button, double x, double y)
{
    auto answer = browser::browser_act(app, browser::PageAction { act, tile, button, text, x, y });
    post_client_result(app, request_id, std::move(answer));
}

namespace {
    // The requests of each tile not yet run, by application and tile label. A tile has an entry
    // exactly while one task works through its requests; that task removes it when none are left.
    struct TileQueues {
        std::mutex mutex;
        std::map<std::pair<App*, std::string>, std::deque<std::function<void()>>> waiting;
    };

    TileQueues& tile_queues()
    {
        static TileQueues queues;
        return queues;
    }
} // namespace

void queue_browser_request(App& app, const std::string& request_id, const std::string& act, const std::string& tile,
    const std::string& text, const std::string& button, double x, double y)
{
    // Inputs to one page overlap when they run side by side: keys arrive out of order and the
    // page's answer to one (a Tab handing the keyboard on) lands while the next is in flight.
    // The tile's label is the key: ids that name the same tile wait in the same line.
    auto key = std::make_pair(&app, browser::tile_label(tile));
    auto job = [&app, request_id, act, tile, text, button, x, y] {
        browser_request(app, request_id, act, tile, text, button, x, y);
    };
    auto& queues = tile_queues();
    std::lock_guard lock(queues.mutex);
    auto [entry, fresh] = queues.waiting.try_emplace(key);
    entry->second.push_back(std::move(job));
    if (!fresh)
        return; // the task working this tile takes it in turn
    bool started = app.tasks.spawn([&app, key](const StopSignal& stop) {
        auto& queues = tile_queues();
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(queues.mutex);
                auto entry = queues.waiting.find(key);
                if (entry->second.empty() || stop.stop_requested()) {
                    queues.waiting.erase(entry);
                    return;
                }
                next = std::move(entry->second.front());
                entry->second.pop_front();
            }
            next();
        }
    });
    if (!started)
        queues.waiting.erase(key);
}

} // namespace qv::local
