#include "browser/devtools.hpp"

#include "browser/address.hpp"
#include "shell/app.hpp"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace qv::browser {

extern const char* const kVideoControlScript;

namespace {
    // One reply slot per call: the main thread fills it at most once, the caller waits on it.
    // It outlives a caller that gave up, so a late reply has somewhere to go and is dropped.
    template <class T> struct ReplySlot {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> reply;

        void fill(T value)
        {
            std::lock_guard lock(mutex);
            if (!reply) {
                reply = std::move(value);
                cv.notify_all();
            }
        }
        // The reply, or nullopt once the limit has passed without one.
        std::optional<T> wait(std::chrono::milliseconds limit)
        {
            auto deadline = std::chrono::steady_clock::now() + limit;
            std::unique_lock lock(mutex);
            if (!cv.wait_until(lock, deadline, [&] { return reply.has_value(); }))
                return std::nullopt;
            return std::move(*reply);
        }
    };
} // namespace

Result<std::string> tile_devtools_call(
    App& app, const std::string& id, const std::string& method, const std::string& params)
{
    std::string label = tile_label(id);
    if (!app.desktop || !app.desktop->tile_exists(label))
        return fail("no browser tile called \"" + id + "\" is open");
    auto slot = std::make_shared<ReplySlot<Result<std::string>>>();
    auto posted = app.desktop->tile_devtools(
        label, method, params, [slot](Result<std::string> reply) { slot->fill(std::move(reply)); });
    if (!posted)
        return fail("could not reach that tile's webview: " + posted.error().message);
    auto reply = slot->wait(app.timings.get<BrowserTiming>().devtools_wait);
    if (!reply)
        return fail("the page did not answer in time");
    return std::move(*reply);
}

Result<bool> tile_mute(App& app, const std::string& label, bool muted)
{
    auto slot = std::make_shared<ReplySlot<bool>>();
    TRYV(app.desktop->mute_tile(label, muted, [slot](bool state) { slot->fill(state); }));
    auto state = slot->wait(app.timings.get<BrowserTiming>().mute_wait);
    if (!state)
        return fail("the webview did not answer");
    return *state;
}

Result<std::string> page_evaluate(App& app, const std::string& id, const std::string& expression)
{
    Json params { { "awaitPromise", true }, { "expression", expression }, { "returnByValue", true },
        { "userGesture", true } };
    auto reply = tile_devtools_call(app, id, "Runtime.evaluate", dump_json(params));
    if (!reply)
        return reply;
    auto parsed = parse_json_strict(*reply);
    if (!parsed)
        return fail("the page's answer did not parse: " + parsed.error().message + " (" + *reply + ")");
    const Json& r = *parsed;
    if (r.is_object()) {
        auto details = r.find("exceptionDetails");
        if (details != r.end() && details->is_object()) {
            auto exception = details->find("exception");
            if (exception != details->end() && exception->is_object()) {
                auto what = exception->find("description");
                if (what == exception->end())
                    what = exception->find("value");
                if (what != exception->end())
                    return fail("the page threw: " + dump_json(*what));
            }
        }
        auto result = r.find("result");
        if (result != r.end() && result->is_object()) {
            auto value = result->find("value");
            if (value != result->end())
                return dump_json(*value);
        }
    }
    return std::string("null");
}

std::string shortest_decimal(double value)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

std::string video_script(const std::string& action, double value)
{
    std::string act;
    try {
        act = Json(action).dump();
    } catch (const std::exception&) {
        // Text that is not UTF-8 cannot be a JSON string: it changes nothing, like any unknown
        // action.
        act = Json("probe").dump();
    }
    if (!std::isfinite(value))
        value = 0;
    return std::string(kVideoControlScript) + "(" + act + ", " + shortest_decimal(value) + ")";
}

} // namespace qv::browser
