#include "platform/clone.hpp"

#include "core/fs.hpp"
#include "core/pool.hpp"
#include "platform/platform_commands.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

#include <sys/stat.h>

namespace qv::platform {
namespace {

    // Runs as "f get" (or store/erase, which it ignores) under /bin/sh; the token stays in the
    // environment and is never part of the text.
    constexpr const char* kCredentialHelper
        = "!f() { if test \"$1\" = get; then printf 'username=%s\\npassword=%s\\n' \"$QUORVANE_GIT_TOKEN\" "
          "\"$QUORVANE_GIT_TOKEN\"; fi; }; f";

    Result<Json> clone_project(App& app, const std::string& slug)
    {
        if (!app.desktop)
            return Json(nullptr);
        auto desktop = app.desktop;
        auto picked = blocking_pool().run([&] { return desktop->pick_folder("Choose where to clone " + slug); });
        if (!picked)
            return Json(nullptr);
        // The new folder must stay inside the picked one, whatever the platform named the project.
        if (!slug_is_folder_name(slug))
            return fail("\"" + slug + "\" can't be used as a folder name");
        fs::path destination = fs::path(*picked) / slug;
        std::string destination_text = path_to_utf8(destination);
        // Anything there counts, a dangling link included.
        struct stat st;
        if (::lstat(destination.c_str(), &st) == 0)
            return fail(destination_text + " already exists");
        SignedIn who = TRY(app.platform.signed_in());
        GitCommand git = clone_command(clone_url(who.base_url, slug), destination.string(), who.token);
        auto run = blocking_pool().run([&] { return run_captured(git.argv, git.env); });
        if (!run)
            return fail("could not run git (" + run.error().message + ") — is Git installed and on your PATH?");
        if (run->exit_code != 0) {
            std::string err = replace_all(to_valid_utf8(run->err), who.token, "***");
            return fail("git clone failed: " + trim_unicode(err));
        }
        return Json(destination_text);
    }

} // namespace

std::string clone_url(const std::string& base_url, const std::string& slug)
{
    return base_url + "/git/" + url_encode(slug) + ".git";
}

GitCommand clone_command(const std::string& url, const std::string& destination, const std::string& token)
{
    GitCommand g;
    g.argv = { "git", "clone", "--", url, destination };
    g.env = {
        { "GIT_TERMINAL_PROMPT", "0" },
        // The empty value clears the helpers of the person's configuration for this run.
        { "GIT_CONFIG_COUNT", "2" },
        { "GIT_CONFIG_KEY_0", "credential.helper" },
        { "GIT_CONFIG_VALUE_0", "" },
        { "GIT_CONFIG_KEY_1", "credential.helper" },
        { "GIT_CONFIG_VALUE_1", kCredentialHelper },
        { kCloneTokenVariable, token },
    };
    return g;
}

bool slug_is_folder_name(const std::string& slug)
{
    return !slug.empty() && slug != "." && slug != ".." && slug.find('/') == std::string::npos
        && slug.find('\0') == std::string::npos;
}

void register_clone_commands(CommandRegistry& r)
{
    r.add<"clone_project">([](Call& c, std::string slug) -> CommandResult { return clone_project(c.app(), slug); });
}

} // namespace qv::platform
