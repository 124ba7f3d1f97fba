#include "core/encode.hpp"
#include "core/pool.hpp"
#include "os/screen_capture.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

#include <exception>

namespace qv {

void register_screen_capture_command(CommandRegistry& r)
{
    // Blocking row: the capture runs on the blocking pool already.
    r.add<"screen_capture">([](Call& c, std::optional<std::string> reason) -> CommandResult {
        Result<os::Screenshot> shot = fail("");
        try {
            shot = os::capture_screens();
        } catch (const std::exception& e) {
            return fail(std::string("the screenshot thread died: ") + e.what());
        } catch (...) {
            return fail("the screenshot thread died: unknown failure");
        }
        if (!shot)
            return tl::unexpected(shot.error());
        OrderedJson body { { "height", shot->height }, { "image", base64_encode(shot->image) },
            { "monitor", shot->monitor }, { "monitors", shot->monitors }, { "reason", reason.value_or("voice") },
            { "width", shot->width } };
        return c.app().platform.post_json("/api/velu/screenshot", body);
    });
}

} // namespace qv
