#include "shell/config.hpp"

#include "core/json.hpp"
#include "shell/app.hpp"

#include <cstdlib>
#include <set>
#include <system_error>
#include <vector>

namespace qv {

namespace {

    // Walks the JSON text and notices a key that occurs twice in one object where the caller
    // wants it unique. Builds nothing.
    class DuplicateFinder {
    public:
        using refuse_fn = std::function<bool(std::size_t, const std::string&)>;
        explicit DuplicateFinder(const refuse_fn& refuse)
            : m_refuse(refuse)
        {
        }

        bool found = false;

        bool null() { return true; }
        bool boolean(bool) { return true; }
        bool number_integer(Json::number_integer_t) { return true; }
        bool number_unsigned(Json::number_unsigned_t) { return true; }
        bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
        bool string(Json::string_t&) { return true; }
        bool binary(Json::binary_t&) { return true; }
        bool start_object(std::size_t)
        {
            m_stack.emplace_back();
            return true;
        }
        bool key(Json::string_t& k)
        {
            if (!m_stack.back().insert(k).second && m_refuse(m_stack.size(), k)) {
                found = true;
                return false; // stop early: the answer is known
            }
            return true;
        }
        bool end_object()
        {
            m_stack.pop_back();
            return true;
        }
        bool start_array(std::size_t)
        {
            m_stack.emplace_back();
            return true;
        }
        bool end_array()
        {
            m_stack.pop_back();
            return true;
        }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    private:
        const refuse_fn& m_refuse;
        std::vector<std::set<std::string>> m_stack; // keys seen in each open container
    };

    bool has_bom(std::string_view text) { return text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF"; }

    Result<fs::path> create_dirs(const fs::path& dir)
    {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fail_os(ec.value());
        // create_directories succeeds on an existing non-folder in some cases; a file in the
        // way must still be an error.
        if (!fs::is_directory(dir, ec))
            return fail_os(ENOTDIR);
        return dir;
    }

    // The XDG base: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
    std::optional<fs::path> data_base()
    {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        if (xdg && *xdg && fs::path(xdg).is_absolute())
            return fs::path(xdg);
        const char* home = std::getenv("HOME");
        if (home && *home)
            return fs::path(home) / ".local" / "share";
        return std::nullopt;
    }

    bool is_known_member(const std::string& k)
    {
        return k == "base_url" || k == "auto_update" || k == "update_policy_v2";
    }

} // namespace

bool has_refused_duplicate(
    std::string_view text, const std::function<bool(std::size_t depth, const std::string& key)>& refuse)
{
    DuplicateFinder finder(refuse);
    Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true);
    return finder.found;
}

Config default_config() { return Config { kDefaultBaseUrl, true, true }; }

Result<fs::path> data_dir()
{
    auto base = data_base();
    if (!base)
        return fail("unknown path");
    return create_dirs(*base / kAppIdentifier);
}

Result<fs::path> config_path()
{
    auto dir = TRY(data_dir());
    return dir / "config.json";
}

Result<fs::path> installs_dir()
{
    auto dir = TRY(data_dir());
    return create_dirs(dir / "installs");
}

std::optional<Config> parse_config(std::string_view text)
{
    // The JSON reader would skip a byte-order mark silently; the file format does not allow one.
    if (has_bom(text) || !is_valid_utf8(text))
        return std::nullopt;
    if (has_refused_duplicate(
            text, [](std::size_t depth, const std::string& k) { return depth == 1 && is_known_member(k); }))
        return std::nullopt;
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;

    Config c;
    c.auto_update = true;
    c.update_policy_v2 = false;
    const Json* base = nullptr;
    const Json* auto_update = nullptr;
    const Json* policy = nullptr;
    if (j.is_object()) {
        auto find = [&](const char* k) -> const Json* {
            auto it = j.find(k);
            return it == j.end() ? nullptr : &*it;
        };
        base = find("base_url");
        auto_update = find("auto_update");
        policy = find("update_policy_v2");
    } else if (j.is_array()) {
        if (j.empty() || j.size() > 3)
            return std::nullopt;
        base = &j[0];
        if (j.size() > 1)
            auto_update = &j[1];
        if (j.size() > 2)
            policy = &j[2];
    } else {
        return std::nullopt;
    }
    if (!base || !base->is_string())
        return std::nullopt;
    c.base_url = base->get<std::string>();
    if (auto_update) {
        if (!auto_update->is_boolean())
            return std::nullopt;
        c.auto_update = auto_update->get<bool>();
    }
    if (policy) {
        if (!policy->is_boolean())
            return std::nullopt;
        c.update_policy_v2 = policy->get<bool>();
    }
    return c;
}

std::string serialize_config(const Config& config)
{
    std::string out = "{\n  \"base_url\": ";
    out += json_quoted(to_valid_utf8(config.base_url));
    out += ",\n  \"auto_update\": ";
    out += config.auto_update ? "true" : "false";
    out += ",\n  \"update_policy_v2\": ";
    out += config.update_policy_v2 ? "true" : "false";
    out += "\n}";
    return out;
}

Config load_config()
{
    auto path = config_path();
    if (!path)
        return default_config();
    auto text = read_file(*path);
    if (!text)
        return default_config();
    auto parsed = parse_config(*text);
    return parsed ? *parsed : default_config();
}

Result<void> save_config(const Config& config)
{
    auto path = TRY(config_path());
    return write_file_atomic(path, serialize_config(config));
}

} // namespace qv
