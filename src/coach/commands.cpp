#include "coach/coaches.hpp"
#include "coach/turn.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

#include <memory>

namespace qv {

namespace {

    klyme::StartOptions start_options(const std::optional<StartOptions>& v)
    {
        klyme::StartOptions o;
        if (!v)
            return o;
        o.claude_path = v->claude_path;
        o.model = v->model;
        o.system_prompt = v->system_prompt;
        return o;
    }

} // namespace

void register_klyme_commands(CommandRegistry& r)
{
    r.add<"klyme_probe">([](Call& c, std::optional<std::string> claude_path) -> CommandResult {
        auto& app = c.app();
        auto version = klyme::probe_claude(
            claude_path, app.timings.get<local::DiscoveryTiming>(), app.timings.get<klyme::CoachTiming>());
        if (!version)
            return tl::unexpected(version.error());
        return OrderedJson(*version);
    });
    // A coach answers when it is its turn: these three answer later, so that waiting for a busy
    // or silent coach holds none of the threads that serve the other commands.
    r.add<"klyme_start">([](Call& c, std::string id, std::optional<StartOptions> options) -> CommandResult {
        auto reply = std::make_shared<LaterReply>(c.answer_later());
        klyme::start_coach_async(c.app(), c.app().klyme, id, start_options(options), [reply](Result<void> r) {
            reply->send(r ? CommandResult(OrderedJson(nullptr)) : CommandResult(tl::unexpected(r.error())));
        });
        return OrderedJson(nullptr);
    });
    r.add<"klyme_send">([](Call& c, std::string id, std::string text, std::optional<bool> screen) -> CommandResult {
        auto reply = std::make_shared<LaterReply>(c.answer_later());
        klyme::start_coach_turn(
            c.app(), c.app().klyme, id, text, screen.value_or(false), [reply](Result<std::string> r) {
                reply->send(r ? CommandResult(OrderedJson(*r)) : CommandResult(tl::unexpected(r.error())));
            });
        return OrderedJson(nullptr);
    });
    r.add<"klyme_stop">([](Call& c, std::string id) -> CommandResult {
        auto reply = std::make_shared<LaterReply>(c.answer_later());
        klyme::stop_coach_async(c.app(), c.app().klyme, id, [reply] { reply->send(OrderedJson(nullptr)); });
        return OrderedJson(nullptr);
    });
    r.add<"klyme_running">([](Call& c) -> CommandResult {
        OrderedJson ids = OrderedJson::array();
        for (auto& id : klyme::running_coaches(c.app().klyme))
            ids.push_back(id);
        return ids;
    });
}

} // namespace qv
