// Monitors, screen windows, the panorama and the float windows. Every window operation goes to
// the window layer, which carries it out on the main thread; the bodies run on the workers and
// hold no lock while a window answers.
#include "screens/monitors.hpp"
#include "screens/placement.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

#include <chrono>
#include <thread>

namespace qv {

namespace {

    using screens::MonitorInfo;

    std::optional<std::string> caller_of(const Call& c)
    {
        if (c.window().empty())
            return std::nullopt;
        return c.window();
    }

    bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

    // ---- screen windows ----

    CommandResult screen_window_open(App& app, std::uint32_t index)
    {
        if (index <= 1)
            return fail("screen 1 is the main window");
        auto& desktop = *app.desktop;
        auto list = TRY(screens::list_monitors(desktop, std::nullopt));
        auto monitor = TRY(screens::find_monitor(list, index));
        std::string label = screens::screen_label(index);

        if (desktop.window_exists(label)) {
            // A window that still answers is re-placed; one that does not is replaced.
            if (desktop.window_visible(label) && desktop.outer_rect(label)) {
                (void)desktop.set_window_position(label, monitor.x, monitor.y);
                (void)desktop.set_window_size(label, monitor.width, monitor.height);
                (void)desktop.show_window(label, true);
                (void)desktop.focus_window(label);
                monitor.open = true;
                return screens::monitor_json(monitor);
            }
            (void)desktop.destroy_window(label);
        }

        WindowSpec spec;
        spec.label = label;
        spec.url = "index.html?screen=" + std::to_string(index);
        spec.init_script = "window.__screen = " + std::to_string(index) + ";";
        spec.title = "Quorvane — screen " + std::to_string(index);
        spec.x = monitor.x;
        spec.y = monitor.y;
        spec.width = static_cast<int>(monitor.width);
        spec.height = static_cast<int>(monitor.height);
        spec.resizable = false;
        spec.decorations = false;
        spec.visible = true;
        TRYV(desktop.open_window(spec));
        // Placed again in physical pixels, so it covers the monitor whatever its scale.
        (void)desktop.set_window_position(label, monitor.x, monitor.y);
        (void)desktop.set_window_size(label, monitor.width, monitor.height);
        (void)desktop.show_window(label, true);
        auto visible = desktop.window_visible(label);
        monitor.open = visible && *visible;
        return screens::monitor_json(monitor);
    }

    CommandResult screen_fullscreen(App& app, const Call& c, std::uint32_t screen, bool on)
    {
        auto& desktop = *app.desktop;
        std::string label;
        if (screen <= 1) {
            label = TRY(screens::anchor_window(desktop, caller_of(c)));
        } else {
            label = screens::screen_label(screen);
            if (!desktop.window_exists(label))
                return false;
        }
        TRYV(desktop.set_fullscreen(label, on));
        if (on)
            (void)desktop.focus_window(label);
        return true;
    }

    CommandResult window_to_screen(App& app, const Call& c, std::uint32_t index)
    {
        auto& desktop = *app.desktop;
        auto list = TRY(screens::list_monitors(desktop, caller_of(c)));
        auto monitor = TRY(screens::find_monitor(list, index));
        auto label = TRY(screens::anchor_window(desktop, caller_of(c)));
        (void)desktop.set_fullscreen(label, false);
        (void)desktop.unmaximize(label);
        auto outer = TRY(desktop.outer_rect(label));
        screens::Size before { outer.width, outer.height };
        auto size = screens::fit_to_monitor(before, monitor);
        if (size != before)
            (void)desktop.set_window_size(label, size.width, size.height);
        auto [x, y] = screens::centre_on_monitor(size, monitor);
        TRYV(desktop.set_window_position(label, x, y));
        (void)desktop.focus_window(label);
        return screens::monitor_json(monitor);
    }

    // ---- panorama ----

    // Whether the window manager has put a frame around the window.
    bool has_frame(DesktopServices& desktop, const std::string& label)
    {
        auto outer = desktop.outer_rect(label);
        auto inner = desktop.inner_rect(label);
        return outer && inner && (outer->width != inner->width || outer->height != inner->height);
    }

    // The window manager puts a frame on or takes it off on its own time, and a size asked for
    // before it is done is lost under its handling of the change. So a frame change is awaited
    // (for a moment at most: a window manager that never answers leaves it as it is) before the
    // window is placed.
    void await_frame(DesktopServices& desktop, const std::string& label, bool framed)
    {
        using namespace std::chrono_literals;
        auto until = std::chrono::steady_clock::now() + 2s;
        while (has_frame(desktop, label) != framed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
    }

    CommandResult panorama_on(App& app, const std::string& anchor)
    {
        auto& desktop = *app.desktop;
        auto list = TRY(screens::list_monitors(desktop, anchor));
        if (list.empty())
            return fail("no monitors");
        auto area = screens::bounding_rect(list);
        {
            auto saved = app.panorama.saved_layout.lock();
            if (!*saved) {
                auto outer = TRY(desktop.outer_rect(anchor));
                auto decorated = desktop.window_decorated(anchor);
                if (outer.width != 0 && outer.height != 0)
                    *saved = SavedLayout { anchor, outer.x, outer.y, outer.width, outer.height,
                        decorated ? *decorated : true, has_frame(desktop, anchor) };
            }
        }
        bool framed = has_frame(desktop, anchor);
        (void)desktop.set_fullscreen(anchor, false);
        (void)desktop.unmaximize(anchor);
        (void)desktop.set_decorated(anchor, false);
        if (framed)
            await_frame(desktop, anchor, false);
        TRYV(desktop.set_window_position(anchor, area.x, area.y));
        TRYV(desktop.set_window_size(anchor, area.width, area.height));
        (void)desktop.focus_window(anchor);
        MonitorInfo all;
        all.index = 0;
        all.name = std::to_string(list.size()) + " screens";
        all.x = area.x;
        all.y = area.y;
        all.width = area.width;
        all.height = area.height;
        all.scale = list.front().scale;
        all.primary = true;
        all.open = true;
        return screens::monitor_json(all);
    }

    CommandResult panorama_off(App& app, const std::string& anchor)
    {
        std::optional<SavedLayout> layout;
        {
            auto saved = app.panorama.saved_layout.lock();
            layout.swap(*saved);
        }
        if (!layout)
            return nullptr;
        auto& desktop = *app.desktop;
        std::string label = desktop.window_exists(layout->label) ? layout->label : anchor;
        (void)desktop.set_decorated(label, layout->decorated);
        if (layout->decorated && layout->framed)
            await_frame(desktop, label, true);
        (void)desktop.set_window_position(label, layout->x, layout->y);
        (void)desktop.set_window_size(label, layout->width, layout->height);
        (void)desktop.focus_window(label);
        return nullptr;
    }

    // ---- floats ----

    void keep_hud_on_top(DesktopServices& desktop, const std::string& label, std::string_view kind)
    {
        if (kind == "hud")
            (void)desktop.raise_window(label);
    }

    Result<std::pair<WindowRect, double>> target_client_rect(DesktopServices& desktop, const std::string& label)
    {
        auto rect = TRY(desktop.inner_rect(label));
        auto scale = desktop.window_scale(label);
        return std::pair { rect, scale ? *scale : 1.0 };
    }

    // Keeps the floats of one target with it: re-placed when it moves or changes size or scale,
    // destroyed with it. The watch belongs to one window: once it is gone, a later window of the
    // same label (a screen closed and opened again) is watched afresh by the next float_show.
    void follow_target(App& app, const std::string& target, WindowChange change)
    {
        auto& desktop = *app.desktop;
        if (change == WindowChange::Destroyed) {
            app.floats.watched.with([&](auto& watched) { watched.erase(target); });
            for (auto kind : screens::kFloatKinds) {
                auto label = screens::float_label(kind, target);
                if (desktop.window_exists(label))
                    (void)desktop.destroy_window(label);
            }
            return;
        }
        if (!desktop.window_exists(target))
            return;
        auto client = target_client_rect(desktop, target);
        if (!client)
            return;
        std::vector<std::pair<std::string, FloatSpec>> mine;
        app.floats.floats.with([&](auto& floats) {
            for (const auto& [label, spec] : floats)
                if (spec.target == target)
                    mine.emplace_back(label, spec);
        });
        for (const auto& [label, spec] : mine) {
            if (!desktop.window_exists(label))
                continue;
            auto visible = desktop.window_visible(label);
            if (!visible || !*visible)
                continue;
            auto r = screens::float_window_rect(spec.kind, client->first, client->second, spec.width, spec.height);
            (void)desktop.set_window_size(label, r.width, r.height);
            (void)desktop.set_window_position(label, r.x, r.y);
            keep_hud_on_top(desktop, label, spec.kind);
        }
    }

    CommandResult float_show(
        App& app, const Call& c, const std::string& kind, double width, double height, bool click_through)
    {
        if (kind != "chat" && kind != "hud")
            return fail("no float window is called " + kind);
        auto& desktop = *app.desktop;
        std::string target = screens::float_target_label(c.window());
        if (target != c.window() && !desktop.window_exists(target))
            return fail("there is no window called " + target + " to float over");
        auto client = TRY(target_client_rect(desktop, target));
        auto rect = screens::float_window_rect(kind, client.first, client.second, width, height);
        std::string label = screens::float_label(kind, target);
        app.floats.floats.with([&](auto& floats) { floats[label] = FloatSpec { kind, target, width, height }; });
        bool first = app.floats.watched.with([&](auto& watched) { return watched.insert(target).second; });
        if (first) {
            App* a = &app;
            auto watching
                = desktop.watch_window(target, [a, target](WindowChange change) { follow_target(*a, target, change); });
            // The target went meanwhile: nothing watches that label now.
            if (!watching)
                app.floats.watched.with([&](auto& watched) { watched.erase(target); });
        }

        bool reuse = false;
        if (desktop.window_exists(label)) {
            reuse = desktop.outer_rect(label).has_value();
            if (!reuse)
                (void)desktop.destroy_window(label);
        }
        if (!reuse) {
            WindowSpec spec;
            spec.label = label;
            spec.url = "index.html?float=" + kind;
            spec.init_script = "window.__float = " + dump_json(Json(kind)) + ";";
            spec.title = "Quorvane";
            spec.owner = target;
            spec.visible = false;
            spec.decorations = false;
            spec.resizable = false;
            spec.transparent = true;
            spec.focus = false;
            spec.skip_taskbar = true;
            spec.shadow = false;
            TRYV(desktop.open_window(spec));
        }
        (void)desktop.set_window_size(label, rect.width, rect.height);
        (void)desktop.set_window_position(label, rect.x, rect.y);
        auto visible = desktop.window_visible(label);
        bool was_visible = visible && *visible;
        if (was_visible)
            (void)desktop.set_click_through(label, click_through);
        TRYV(desktop.show_window(label, true));
        if (!was_visible)
            (void)desktop.set_click_through(label, click_through);
        keep_hud_on_top(desktop, label, kind);
        return nullptr;
    }

} // namespace

void register_screens_commands(CommandRegistry& r)
{
    r.add<"monitors_list">([](Call& c) -> CommandResult {
        auto list = TRY(screens::list_monitors(*c.app().desktop, caller_of(c)));
        return screens::monitors_json(list);
    });
    r.add<"screen_window_open">([](Call& c, std::uint32_t index) { return screen_window_open(c.app(), index); });
    r.add<"screen_window_close">([](Call& c, std::uint32_t index) -> CommandResult {
        auto& desktop = *c.app().desktop;
        auto label = screens::screen_label(index);
        if (desktop.window_exists(label))
            TRYV(desktop.close_window(label));
        return nullptr;
    });
    r.add<"screen_windows_close_all">([](Call& c) -> CommandResult {
        auto& desktop = *c.app().desktop;
        for (const auto& label : desktop.window_labels())
            if (starts_with(label, "screen-"))
                (void)desktop.close_window(label);
        return nullptr;
    });
    r.add<"screen_fullscreen">(
        [](Call& c, std::uint32_t screen, bool on) { return screen_fullscreen(c.app(), c, screen, on); });
    r.add<"window_to_screen">([](Call& c, std::uint32_t index) { return window_to_screen(c.app(), c, index); });
    r.add<"panorama_set">([](Call& c, bool on) -> CommandResult {
        auto anchor = TRY(screens::anchor_window(*c.app().desktop, caller_of(c)));
        return on ? panorama_on(c.app(), anchor) : panorama_off(c.app(), anchor);
    });
    r.add<"float_show">([](Call& c, const std::string& kind, double width, double height, bool click_through) {
        return float_show(c.app(), c, kind, width, height, click_through);
    });
    r.add<"float_hide">([](Call& c, const std::string& kind) -> CommandResult {
        auto& desktop = *c.app().desktop;
        auto label = screens::float_label(kind, screens::float_target_label(c.window()));
        if (desktop.window_exists(label))
            (void)desktop.show_window(label, false);
        return nullptr;
    });
}

} // namespace qv
