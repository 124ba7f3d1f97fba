#include "support/platform_env.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "shell/app.hpp"
#include "shell/token.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv::test {
namespace {

    // A test that is not isolated would write into the real user's data folder and keyring.
    void require_isolation()
    {
        if (!std::getenv("QV_TEST_ROOT")) {
            std::fprintf(stderr, "platform_env: run tests through scripts/isolated.sh (QV_TEST_ROOT is not set)\n");
            std::abort();
        }
    }

} // namespace

std::filesystem::path data_folder()
{
    require_isolation();
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else
        base = std::filesystem::path(std::getenv("HOME")) / ".local" / "share";
    auto dir = base / kAppIdentifier;
    std::filesystem::create_directories(dir);
    return dir;
}

void use_base_url(const std::string& base_url)
{
    OrderedJson config;
    config["base_url"] = base_url;
    config["auto_update"] = true;
    config["update_policy_v2"] = true;
    auto written = write_file_atomic(data_folder() / "config.json", dump_json(config, 2));
    if (!written) {
        std::fprintf(stderr, "platform_env: cannot write config.json: %s\n", written.error().message.c_str());
        std::abort();
    }
}

void store_token(const std::string& token)
{
    require_isolation();
    auto stored = store_api_token(token);
    if (!stored) {
        std::fprintf(stderr, "platform_env: cannot store the token: %s\n", stored.error().message.c_str());
        std::abort();
    }
}

void clear_token()
{
    require_isolation();
    (void)delete_api_token();
}

} // namespace qv::test
