// The assistant keeps its state on the platform: these commands relay what the canvas reports
// and read the state back. Each call is one request; the reply (or the platform's refusal) goes
// to the page unchanged, and nothing is kept here between calls. Bodies are sorted objects, so
// their members go out in ascending key order.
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

    CommandResult post(const char* path, Json body) { return relay(api_post_json(path, body)); }
} // namespace

void register_assistant_state_commands(CommandRegistry& r)
{
    using Text = const std::string&;
    r.add<"velu_state">([](Call&) -> CommandResult { return relay(api_get_json("/api/velu/state")); });
    r.add<"velu_start">([](Call&) -> CommandResult { return post("/api/velu/start", Json::object()); });
    r.add<"velu_say">([](Call&, Text text) -> CommandResult { return post("/api/velu/say", { { "text", text } }); });
    // An absent target is sent as null: the platform reads it as "stage nothing".
    r.add<"velu_stage">([](Call&, std::optional<std::string> target) -> CommandResult {
        return post("/api/velu/stage", { { "target", target ? Json(*target) : Json(nullptr) } });
    });
    r.add<"velu_focus">([](Call&, std::optional<std::vector<std::string>> targets) -> CommandResult {
        return post("/api/velu/focus", { { "targets", targets ? Json(*targets) : Json::array() } });
    });
    r.add<"velu_view">([](Call&, Text view) -> CommandResult { return post("/api/velu/view", { { "view", view } }); });
    r.add<"velu_memory">([](Call&, Text memory) -> CommandResult {
        return post("/api/velu/memory", { { "memory", memory } });
    });
    r.add<"velu_artifact_close">([](Call&, Text id) -> CommandResult {
        return post("/api/velu/artifact/close", { { "id", id } });
    });
    r.add<"velu_video_position">([](Call&, Text video_id, double seconds) -> CommandResult {
        return post("/api/velu/video/position", { { "seconds", seconds }, { "videoId", video_id } });
    });
    r.add<"velu_dictating">([](Call&, bool active, Text device) -> CommandResult {
        return post("/api/velu/dictating", { { "active", active }, { "device", device } });
    });
    r.add<"velu_tiles">([](Call&, Json tiles, Text device, Text client) -> CommandResult {
        return post("/api/velu/tiles", { { "client", client }, { "device", device }, { "tiles", std::move(tiles) } });
    });
}

} // namespace qv
