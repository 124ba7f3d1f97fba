#include "consoles/console_commands.hpp"
#include "consoles/platform_console.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

namespace qv {

void register_console_commands(CommandRegistry& r)
{
    using namespace conout;
    r.add<"console_open">([](Call& c, std::string project, std::string session, bool fresh,
                              std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows) -> CommandResult {
        auto opened = TRY(console_open(c.app(), project, session, fresh, cols, rows));
        return Json(opened);
    });
    r.add<"console_send">([](Call& c, std::string project, std::string session, std::string data) -> CommandResult {
        TRYV(console_send(c.app(), project, session, data));
        return Json(nullptr);
    });
    r.add<"console_resize">(
        [](Call& c, std::string project, std::string session, std::uint16_t cols, std::uint16_t rows) -> CommandResult {
            resize_console(c.app(), project, session, cols, rows);
            return Json(nullptr);
        });
    r.add<"console_close">([](Call& c, std::string project, std::string session) -> CommandResult {
        console_close(c.app(), project, session);
        return Json(nullptr);
    });
    r.add<"console_is_open">([](Call& c, std::string project, std::string session) -> CommandResult {
        return Json(console_is_open(c.app(), project, session));
    });
    r.add<"console_kill_session">([](Call& c, std::string project, std::string session) -> CommandResult {
        TRYV(console_kill_session(c.app(), project, session));
        return Json(nullptr);
    });
    r.add<"console_kill_all">(
        [](Call& c) -> CommandResult { return OrderedJson(TRY(console_kill_all(c.app().platform))); });
    r.add<"console_kill_project">([](Call& c, std::string project) -> CommandResult {
        return OrderedJson(TRY(console_kill_project(c.app().platform, project)));
    });
    r.add<"console_state">(
        [](Call& c, std::string project) -> CommandResult { return console_state(c.app().platform, project); });
    r.add<"console_snapshot">([](Call& c, std::string project, std::string sid) -> CommandResult {
        return console_snapshot(c.app().platform, project, sid);
    });
}

} // namespace qv
