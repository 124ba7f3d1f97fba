// Page commands of releases, installs, launching, the launcher's self-update, web apps and
// Android packages.
#include "installs/android.hpp"
#include "installs/install.hpp"
#include "installs/launch.hpp"
#include "installs/records.hpp"
#include "installs/self_update.hpp"
#include "installs/web_apps.hpp"
#include "shell/app.hpp"
#include "shell/registry.hpp"

namespace qv {

namespace {

    CommandResult release_or_null(const Result<std::optional<Release>>& r)
    {
        if (!r)
            return tl::unexpected(r.error());
        return *r ? release_to_json(**r) : OrderedJson(nullptr);
    }

    CommandResult null_or_error(const Result<void>& r)
    {
        if (!r)
            return tl::unexpected(r.error());
        return OrderedJson(nullptr);
    }

    CommandResult record_or_error(const Result<Installed>& r)
    {
        if (!r)
            return tl::unexpected(r.error());
        return installed_to_json(*r);
    }

} // namespace

void register_install_commands(CommandRegistry& r)
{
    r.add("get_installed", [](Call&) -> CommandResult { return install_table_to_json(load_installed()); });

    r.add("latest_release", [](Call& c) -> CommandResult { return release_or_null(latest_release(c.str("project"))); });

    r.add("download_and_install", [](Call& c) -> CommandResult {
        return record_or_error(
            install_release(c.app(), c.str("project"), c.str("version"), c.str("filename"), c.opt_str("expectedSha")));
    });

    r.add("update_restarting", [](Call& c) -> CommandResult {
        return record_or_error(update_restarting(
            c.app(), c.str("project"), c.str("version"), c.str("filename"), c.opt_str("expectedSha")));
    });

    r.add("launch", [](Call& c) -> CommandResult { return null_or_error(launch(c.app(), c.str("project"))); });

    r.add("launch_new", [](Call& c) -> CommandResult { return null_or_error(launch_app(c.app(), c.str("project"))); });

    r.add("running_apps", [](Call& c) -> CommandResult {
        OrderedJson names = OrderedJson::array();
        for (auto& name : running_apps(c.app()))
            names.push_back(name);
        return names;
    });

    r.add("stage_self_update", [](Call& c) -> CommandResult {
        auto staged = stage_self_update(c.app(), c.str("version"), c.str("filename"), c.opt_str("expectedSha"));
        if (!staged)
            return tl::unexpected(staged.error());
        return OrderedJson(*staged);
    });

    r.add("apply_self_update",
        [](Call& c) -> CommandResult { return null_or_error(apply_self_update(c.app(), c.str("stagedPath"))); });

    r.add("consume_update_restart", [](Call&) -> CommandResult { return OrderedJson(consume_update_restart()); });

    r.add("install_web_shortcut",
        [](Call& c) -> CommandResult { return record_or_error(install_web_shortcut(c.app(), c.str("project"))); });

    r.add("open_web_app",
        [](Call& c) -> CommandResult { return null_or_error(open_web_app(c.app(), c.str("project"), c.str("html"))); });

    r.add(
        "open_external", [](Call& c) -> CommandResult { return null_or_error(open_external(c.app(), c.str("url"))); });

    r.add("set_auto_update",
        [](Call& c) -> CommandResult { return null_or_error(set_auto_update(c.boolean("enabled"))); });

    r.add("latest_apk_release", [](Call&) -> CommandResult { return release_or_null(latest_apk_release()); });

    r.add("project_apk_release",
        [](Call& c) -> CommandResult { return release_or_null(project_apk_release(c.str("project"))); });

    r.add("stage_apk", [](Call&) -> CommandResult { return fail("APK download is only available on Android"); });
    r.add("install_apk", [](Call&) -> CommandResult { return fail("APK install is only available on Android"); });
    r.add(
        "install_staged_apk", [](Call&) -> CommandResult { return fail("APK install is only available on Android"); });
}

} // namespace qv
