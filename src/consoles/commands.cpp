#include "consoles/console_commands.hpp"
#include "consoles/platform_console.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

namespace qv {

void register_console_commands(CommandRegistry& r)
{
    using namespace conout;
    r.add("console_open", [](Call& c) -> CommandResult {
        auto cols = c.opt_u64("cols");
        auto rows = c.opt_u64("rows");
        auto opened = TRY(console_open(c.app(), c.str("project"), c.str("session"), c.boolean("fresh"),
            cols ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*cols)) : std::nullopt,
            rows ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*rows)) : std::nullopt));
        return Json(opened);
    });
    r.add("console_send", [](Call& c) -> CommandResult {
        TRYV(console_send(c.app(), c.str("project"), c.str("session"), c.str("data")));
        return Json(nullptr);
    });
    r.add("console_resize", [](Call& c) -> CommandResult {
        resize_console(c.app(), c.str("project"), c.str("session"), static_cast<std::uint16_t>(c.u64("cols")),
            static_cast<std::uint16_t>(c.u64("rows")));
        return Json(nullptr);
    });
    r.add("console_close", [](Call& c) -> CommandResult {
        console_close(c.app(), c.str("project"), c.str("session"));
        return Json(nullptr);
    });
    r.add("console_is_open", [](Call& c) -> CommandResult {
        return Json(console_is_open(c.app(), c.str("project"), c.str("session")));
    });
    r.add("console_kill_session", [](Call& c) -> CommandResult {
        TRYV(console_kill_session(c.app(), c.str("project"), c.str("session")));
        return Json(nullptr);
    });
    r.add("console_kill_all", [](Call&) -> CommandResult { return Json(TRY(console_kill_all())); });
    r.add("console_kill_project",
        [](Call& c) -> CommandResult { return Json(TRY(console_kill_project(c.str("project")))); });
    r.add("console_state", [](Call& c) -> CommandResult { return console_state(c.str("project")); });
    r.add("console_snapshot",
        [](Call& c) -> CommandResult { return console_snapshot(c.str("project"), c.str("sid")); });
}

} // namespace qv
