// The assistant keeps its state on the platform: these commands relay what the canvas reports
// and read the state back. Each call is one request; the reply (or the platform's refusal) goes
// to the page unchanged, members in the platform's order, and nothing is kept here between
// calls. Bodies list their members in the platform's documented order.
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

namespace qv {

namespace {
    CommandResult post(Call& c, const char* path, const OrderedJson& body)
    {
        return c.app().platform.post_json(path, body);
    }
} // namespace

void register_assistant_state_commands(CommandRegistry& r)
{
    using Text = const std::string&;
    r.add<"velu_state">([](Call& c) -> CommandResult { return c.app().platform.get_json("/api/velu/state"); });
    r.add<"velu_start">([](Call& c) -> CommandResult { return post(c, "/api/velu/start", OrderedJson::object()); });
    r.add<"velu_say">([](Call& c, Text text) -> CommandResult {
        return post(c, "/api/velu/say", { { "text", text } });
    });
    // An absent target is sent as null: the platform reads it as "stage nothing".
    r.add<"velu_stage">([](Call& c, std::optional<std::string> target) -> CommandResult {
        return post(c, "/api/velu/stage", { { "target", target ? OrderedJson(*target) : OrderedJson(nullptr) } });
    });
    r.add<"velu_focus">([](Call& c, std::optional<std::vector<std::string>> targets) -> CommandResult {
        return post(c, "/api/velu/focus", { { "targets", targets ? OrderedJson(*targets) : OrderedJson::array() } });
    });
    r.add<"velu_view">([](Call& c, Text view) -> CommandResult {
        return post(c, "/api/velu/view", { { "view", view } });
    });
    r.add<"velu_memory">([](Call& c, Text memory) -> CommandResult {
        return post(c, "/api/velu/memory", { { "memory", memory } });
    });
    r.add<"velu_artifact_close">([](Call& c, Text id) -> CommandResult {
        return post(c, "/api/velu/artifact/close", { { "id", id } });
    });
    r.add<"velu_video_position">([](Call& c, Text video_id, double seconds) -> CommandResult {
        return post(c, "/api/velu/video/position", { { "seconds", seconds }, { "videoId", video_id } });
    });
    r.add<"velu_dictating">([](Call& c, bool active, Text device) -> CommandResult {
        return post(c, "/api/velu/dictating", { { "active", active }, { "device", device } });
    });
    r.add<"velu_tiles">([](Call& c, OrderedJson tiles, Text device, Text client) -> CommandResult {
        return post(
            c, "/api/velu/tiles", { { "client", client }, { "device", device }, { "tiles", std::move(tiles) } });
    });
}

} // namespace qv
