// The shell's own commands: identity, settings, the base URL and signing out.
#include "core/white_space.hpp"
#include "os/secret_store.hpp"
#include "shell/signed_account.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/registry.hpp"
#include "shell/token.hpp"

namespace qv {

namespace {

    // The platform's own project, opened by open_repo.
    constexpr const char* kPlatformRepoPath = "/projects/brackwold";
    constexpr const char* kLauncherProject = "launcher";

    CommandResult set_base_url(const std::string& url)
    {
        std::string_view v = trim_white_space(url);
        while (!v.empty() && v.back() == '/')
            v.remove_suffix(1);
        if (!(v.starts_with("http://") || v.starts_with("https://")))
            return fail("URL must start with http:// or https://");
        Config c = load_config();
        bool other_platform = c.base_url != v;
        c.base_url = std::string(v);
        TRYV(save_config(c));
        // The account recorded is a person of the old platform; the next sign-in check names
        // the new one.
        if (other_platform)
            (void)forget_account();
        return Json(nullptr);
    }

} // namespace

void register_shell_commands(CommandRegistry& r)
{
    r.add<"self_info">([](Call&) -> CommandResult {
        OrderedJson info = OrderedJson::object();
        info["project"] = kLauncherProject;
        info["version"] = kVersion;
        return info;
    });

    r.add<"get_settings">([](Call&) -> CommandResult { return Json { { "auto_update", load_config().auto_update } }; });

    r.add<"set_base_url">([](Call&, std::string url) -> CommandResult { return set_base_url(url); });

    r.add<"clear_token">([](Call&) -> CommandResult {
        TRYV(forget_account([] { return delete_api_token(); }));
        return Json(nullptr);
    });

    r.add<"open_repo">([](Call& c) -> CommandResult {
        std::string url = c.app().platform.url(kPlatformRepoPath);
        if (!c.app().desktop)
            return fail("cannot open " + url + ": no desktop");
        TRYV(c.app().desktop->open_url(url));
        return Json(nullptr);
    });
}

} // namespace qv
