#include "coach/coaches.hpp"
#include "coach/turn.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

namespace qv {

namespace {

    klyme::StartOptions start_options(const Json& v)
    {
        klyme::StartOptions o;
        if (!v.is_object())
            return o;
        auto text = [&](const char* key) {
            auto it = v.find(key);
            return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        o.claude_path = text("claudePath");
        o.model = text("model");
        o.system_prompt = text("systemPrompt");
        return o;
    }

} // namespace

void register_klyme_commands(CommandRegistry& r)
{
    r.add("klyme_probe", [](Call& c) -> CommandResult {
        auto version = klyme::probe_claude(c.opt_str("claudePath"));
        if (!version)
            return tl::unexpected(version.error());
        return OrderedJson(*version);
    });
    r.add("klyme_start", [](Call& c) -> CommandResult {
        TRYV(klyme::start_coach(c.app(), c.app().klyme, c.str("id"), start_options(c.arg("options"))));
        return OrderedJson(nullptr);
    });
    r.add("klyme_send", [](Call& c) -> CommandResult {
        auto reply = klyme::run_coach_turn(
            c.app(), c.app().klyme, c.str("id"), c.str("text"), c.opt_bool("screen").value_or(false));
        if (!reply)
            return tl::unexpected(reply.error());
        return OrderedJson(*reply);
    });
    r.add("klyme_stop", [](Call& c) -> CommandResult {
        klyme::stop_coach(c.app(), c.app().klyme, c.str("id"));
        return OrderedJson(nullptr);
    });
    r.add("klyme_running", [](Call& c) -> CommandResult {
        OrderedJson ids = OrderedJson::array();
        for (auto& id : klyme::running_coaches(c.app().klyme))
            ids.push_back(id);
        return ids;
    });
}

} // namespace qv
