// Conveniences that touch the desktop rather than the platform.
#include "core/fs.hpp"
#include "platform/platform_commands.hpp"
#include "shell/app.hpp"

namespace qv::platform {

void register_desktop_commands(CommandRegistry& r)
{
    r.add<"clipboard_read_text">([](Call& c) -> CommandResult {
        if (!c.app().desktop)
            return Json("");
        std::string text = TRY(c.app().desktop->clipboard_read_text());
        // A program may place text with a terminating NUL and anything after it.
        if (auto nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);
        if (!is_valid_utf8(text))
            return fail("The image or the text that was about the be transferred to/from the clipboard could not be "
                        "converted to the appropriate format.");
        return Json(std::move(text));
    });
    r.add<"notify">([](Call& c, std::string title, std::string body) -> CommandResult {
        // A notification that cannot be shown is dropped: the pages never wait on it.
        if (c.app().desktop)
            (void)c.app().desktop->notify(title, body);
        return nullptr;
    });
    r.add<"open_app_settings">([](Call&) -> CommandResult { return fail("app settings are an Android screen"); });
}

} // namespace qv::platform
