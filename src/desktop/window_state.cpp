#include "desktop/window_state.hpp"

#include "core/json.hpp"
#include "shell/config.hpp"

namespace qv::desktop {

WindowStates parse_window_states(std::string_view text)
{
    WindowStates out;
    auto j = parse_json_lenient(text);
    if (!j || !j->is_object())
        return out;
    for (const auto& item : j->items()) {
        const std::string& label = item.key();
        const Json& v = item.value();
        if (!v.is_object())
            continue;
        auto integer = [&](const char* key) -> std::optional<int> {
            auto it = v.find(key);
            if (it == v.end() || !it->is_number_integer())
                return std::nullopt;
            auto n = it->get<std::int64_t>();
            if (n < -1000000 || n > 1000000)
                return std::nullopt;
            return static_cast<int>(n);
        };
        auto w = integer("width"), h = integer("height"), x = integer("x"), y = integer("y");
        if (!w || !h || !x || !y || *w <= 0 || *h <= 0)
            continue;
        WindowGeometry g { *x, *y, *w, *h, false };
        auto m = v.find("maximized");
        g.maximized = m != v.end() && m->is_boolean() && m->get<bool>();
        out[label] = g;
    }
    return out;
}

std::string serialize_window_states(const WindowStates& states)
{
    OrderedJson j = OrderedJson::object();
    for (const auto& [label, g] : states) {
        OrderedJson e = OrderedJson::object();
        e["width"] = g.width;
        e["height"] = g.height;
        e["x"] = g.x;
        e["y"] = g.y;
        e["maximized"] = g.maximized;
        j[label] = std::move(e);
    }
    return dump_json(j, 2);
}

std::optional<fs::path> window_state_path()
{
    auto dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / kWindowStateFile;
}

WindowStates load_window_states()
{
    auto p = window_state_path();
    if (!p)
        return {};
    auto text = read_file(*p);
    if (!text)
        return {};
    return parse_window_states(*text);
}

Result<void> save_window_states(const WindowStates& states)
{
    auto p = window_state_path();
    if (!p)
        return fail("unknown path");
    return write_file_atomic(*p, serialize_window_states(states));
}

} // namespace qv::desktop
