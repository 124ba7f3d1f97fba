// The canvas's browser tiles: child web views over the calling window, addressed by label.
// The window layer keeps the only record of them; every event carries the id the page used.
#include "browser/address.hpp"
#include "browser/devtools.hpp"
#include "core/pool.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

#include <cmath>

namespace qv {

namespace {
    using browser::normalize_address;
    using browser::tile_label;

    CommandResult null_or(Result<void> r)
    {
        if (!r)
            return tl::unexpected(r.error());
        return nullptr;
    }
} // namespace

void register_browser_commands(CommandRegistry& r)
{
    using Text = const std::string&;
    r.add<"browser_open">(
        [](Call& c, Text id, Text url, double x, double y, double width, double height) -> CommandResult {
            auto address = normalize_address(url);
            if (!address)
                return tl::unexpected(address.error());
            auto& desktop = *c.app().desktop;
            std::string label = tile_label(id);
            if (desktop.tile_exists(label)) {
                if (auto nav = desktop.navigate_tile(label, *address); !nav)
                    return tl::unexpected(nav.error());
                return *address;
            }
            App* app = &c.app();
            auto events = [app, id](const std::string& event, const OrderedJson& payload) {
                // The tile's id leads every payload, the event's own members follow.
                OrderedJson p = OrderedJson::object();
                p["id"] = id;
                for (const auto& [key, value] : payload.items())
                    p[key] = value;
                app->emit(event, p);
            };
            auto opened = desktop.open_tile(
                c.window(), label, *address, x, y, std::max(width, 1.0), std::max(height, 1.0), events);
            if (!opened)
                return tl::unexpected(opened.error());
            return *address;
        });
    r.add<"browser_bounds">(
        [](Call& c, Text id, double x, double y, double width, double height, bool visible) -> CommandResult {
            return null_or(c.app().desktop->place_tile(tile_label(id), x, y, width, height, visible));
        });
    r.add<"browser_navigate">([](Call& c, Text id, Text url) -> CommandResult {
        auto address = normalize_address(url);
        if (!address)
            return tl::unexpected(address.error());
        auto& desktop = *c.app().desktop;
        std::string label = tile_label(id);
        if (!desktop.tile_exists(label))
            return fail("that tile is not open");
        if (auto nav = desktop.navigate_tile(label, *address); !nav)
            return tl::unexpected(nav.error());
        return *address;
    });
    r.add<"browser_history">([](Call& c, Text id, std::int32_t delta) -> CommandResult {
        auto& desktop = *c.app().desktop;
        std::string label = tile_label(id);
        if (!desktop.tile_exists(label))
            return fail("that tile is not open");
        if (delta == 0) {
            // The engine's own reload, which also recovers a page that no longer answers.
            return null_or(
                desktop.tile_devtools(label, "Page.reload", R"({"byPerson":true})", [](Result<std::string>) {}));
        }
        return null_or(desktop.run_in_tile(label, "history.go(" + std::to_string(delta) + ")"));
    });
    r.add<"browser_focus">([](Call& c, Text id) -> CommandResult {
        (void)c.app().desktop->focus_tile(tile_label(id));
        return nullptr;
    });
    r.add<"browser_mute">([](Call& c, Text id, bool muted) -> CommandResult {
        auto& desktop = *c.app().desktop;
        std::string label = tile_label(id);
        if (!desktop.tile_exists(label))
            return fail("that tile is not open");
        auto state = browser::tile_mute(c.app(), label, muted);
        if (!state)
            return tl::unexpected(state.error());
        return *state;
    });
    r.add<"browser_video">([](Call& c, Text id, Text action, std::optional<double> value) -> CommandResult {
        double v = value && std::isfinite(*value) ? *value : 0;
        std::string script = browser::video_script(action, v);
        App* app = &c.app();
        Result<std::string> answer;
        try {
            answer = blocking_pool().run([app, id, script] { return browser::page_evaluate(*app, id, script); });
        } catch (const std::exception& e) {
            return fail(std::string("the page was never asked: ") + e.what());
        }
        if (!answer)
            return tl::unexpected(answer.error());
        return *answer;
    });
    r.add<"browser_close">([](Call& c, Text id) -> CommandResult {
        (void)c.app().desktop->close_tile(tile_label(id));
        return nullptr;
    });
    r.add<"browser_close_all">([](Call& c) -> CommandResult {
        auto& desktop = *c.app().desktop;
        for (const auto& label : desktop.tile_labels())
            if (label.rfind("browser-", 0) == 0)
                (void)desktop.close_tile(label);
        return nullptr;
    });
}

} // namespace qv
