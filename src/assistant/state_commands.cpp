// The assistant keeps its state on the platform: these commands relay what the canvas reports
// and read the state back. Each call is one request; the reply (or the platform's refusal) goes
// to the page unchanged, and nothing is kept here between calls.
#include "shell/api.hpp"
#include "shell/registry.hpp"

namespace qv {

namespace {
    CommandResult relay(Result<Json> reply)
    {
        if (!reply)
            return tl::unexpected(reply.error());
        return OrderedJson(std::move(*reply));
    }

    // Bodies are built as sorted objects, so members go out in ascending key order.
    void post(CommandRegistry& r, const char* command, const char* path, Json (*body)(const Call&))
    {
        r.add(command, [path, body](Call& c) -> CommandResult { return relay(api_post_json(path, body(c))); });
    }
} // namespace

void register_assistant_state_commands(CommandRegistry& r)
{
    r.add("velu_state", [](Call&) -> CommandResult { return relay(api_get_json("/api/velu/state")); });
    post(r, "velu_start", "/api/velu/start", [](const Call&) { return Json::object(); });
    post(r, "velu_say", "/api/velu/say", [](const Call& c) { return Json { { "text", c.arg("text") } }; });
    post(r, "velu_stage", "/api/velu/stage", [](const Call& c) {
        // An absent target is sent as null, which the platform reads as "stage nothing".
        return Json { { "target", c.arg("target") } };
    });
    post(r, "velu_focus", "/api/velu/focus", [](const Call& c) {
        return Json { { "targets", c.has("targets") ? c.arg("targets") : Json::array() } };
    });
    post(r, "velu_view", "/api/velu/view", [](const Call& c) { return Json { { "view", c.arg("view") } }; });
    post(r, "velu_memory", "/api/velu/memory", [](const Call& c) { return Json { { "memory", c.arg("memory") } }; });
    post(r, "velu_artifact_close", "/api/velu/artifact/close",
        [](const Call& c) { return Json { { "id", c.arg("id") } }; });
    post(r, "velu_video_position", "/api/velu/video/position",
        [](const Call& c) { return Json { { "seconds", c.arg("seconds") }, { "videoId", c.arg("videoId") } }; });
    post(r, "velu_dictating", "/api/velu/dictating",
        [](const Call& c) { return Json { { "active", c.arg("active") }, { "device", c.arg("device") } }; });
    post(r, "velu_tiles", "/api/velu/tiles", [](const Call& c) {
        return Json { { "client", c.arg("client") }, { "device", c.arg("device") }, { "tiles", c.arg("tiles") } };
    });
}

} // namespace qv
