// Stand-ins for the settings file and token store until the shell's own land: just enough for
// the request helpers' tests (base URL from config.json, token kept in memory).
#include "core/fs.hpp"
#include "core/json.hpp"
#include "shell/config.hpp"
#include "shell/token.hpp"
#include "support/platform_env.hpp"

#include <mutex>

namespace qv {
namespace {
    std::mutex g_mutex;
    std::optional<std::string> g_token;
}

Config load_config()
{
    Config config { "https://platform.invalid", true, true };
    auto text = read_file(test::data_folder() / "config.json");
    if (text) {
        auto j = parse_json_lenient(*text);
        if (j && j->is_object() && j->contains("base_url") && (*j)["base_url"].is_string())
            config.base_url = (*j)["base_url"].get<std::string>();
    }
    return config;
}

std::optional<std::string> load_api_token()
{
    std::lock_guard lock(g_mutex);
    return g_token;
}

Result<std::string> require_token()
{
    auto token = load_api_token();
    if (!token)
        return fail("not authenticated");
    return *token;
}

Result<void> store_api_token(const std::string& token)
{
    std::lock_guard lock(g_mutex);
    g_token = token;
    return {};
}

Result<void> delete_api_token()
{
    std::lock_guard lock(g_mutex);
    g_token.reset();
    return {};
}

} // namespace qv
