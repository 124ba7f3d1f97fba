// Page commands of releases, installs, launching, the launcher's self-update, web apps and
// Android packages.
#include "installs/android.hpp"
#include "installs/install.hpp"
#include "installs/launch.hpp"
#include "installs/records.hpp"
#include "installs/self_update.hpp"
#include "installs/web_apps.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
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

    // One folder name inside the installs folder, never a path that reaches outside it. A NUL
    // would cut the path short at the system call, so it is refused too.
    bool is_single_folder_name(const std::string& name)
    {
        return !name.empty() && name != "." && name != ".."
            && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
    }

    CommandResult uninstall(App& app, const std::string& project)
    {
        if (!is_single_folder_name(project))
            return fail("not a valid project name: " + project);
        // A running app's files are protected here, as the system would on other platforms.
        if (app.launcher.running.with([&](auto& running) { return running.count(project) != 0; }))
            return fail("app-running: " + project + " is still running; close it before uninstalling");
        fs::path dir = TRY(installs_dir()) / project;
        std::error_code ec;
        auto status = fs::symlink_status(dir, ec);
        if (!ec && status.type() != fs::file_type::not_found) {
            // remove_all never follows symbolic links: links go, their targets stay.
            fs::remove_all(dir, ec);
            if (ec)
                return fail_os(ec.value());
        }
        TRYV(update_installed([&](InstallTable& table) { table.erase(project); }));
        return Json(nullptr);
    }

} // namespace

void register_install_commands(CommandRegistry& r)
{
    r.add<"uninstall">([](Call& c, std::string project) -> CommandResult { return uninstall(c.app(), project); });

    r.add<"get_install_path">([](Call&, std::string project) -> CommandResult {
        fs::path dir = TRY(installs_dir());
        return Json(path_to_utf8(dir / project));
    });

    r.add<"get_installed">([](Call&) -> CommandResult { return install_table_to_json(load_installed()); });

    r.add<"latest_release">([](Call& c, std::string project) -> CommandResult {
        return release_or_null(latest_release(project, c.app().timings.get<ReleaseTiming>().lookup));
    });

    r.add<"download_and_install">([](Call& c, std::string project, std::string version, std::string filename,
                                      std::optional<std::string> expected_sha) -> CommandResult {
        return record_or_error(install_release(c.app(), project, version, filename, expected_sha));
    });

    r.add<"update_restarting">([](Call& c, std::string project, std::string version, std::string filename,
                                   std::optional<std::string> expected_sha) -> CommandResult {
        return record_or_error(update_restarting(c.app(), project, version, filename, expected_sha));
    });

    r.add<"launch">(
        [](Call& c, std::string project) -> CommandResult { return null_or_error(launch(c.app(), project)); });

    r.add<"launch_new">(
        [](Call& c, std::string project) -> CommandResult { return null_or_error(launch_app(c.app(), project)); });

    r.add<"running_apps">([](Call& c) -> CommandResult {
        OrderedJson names = OrderedJson::array();
        for (auto& name : running_apps(c.app()))
            names.push_back(name);
        return names;
    });

    r.add<"stage_self_update">([](Call& c, std::string version, std::string filename,
                                   std::optional<std::string> expected_sha) -> CommandResult {
        auto staged = stage_self_update(c.app(), version, filename, expected_sha);
        if (!staged)
            return tl::unexpected(staged.error());
        return OrderedJson(*staged);
    });

    r.add<"apply_self_update">([](Call& c, std::string staged_path) -> CommandResult {
        return null_or_error(apply_self_update(c.app(), staged_path));
    });

    r.add<"consume_update_restart">([](Call&) -> CommandResult { return OrderedJson(consume_update_restart()); });

    r.add<"install_web_shortcut">([](Call& c, std::string project) -> CommandResult {
        return record_or_error(install_web_shortcut(c.app(), project));
    });

    r.add<"open_web_app">([](Call& c, std::string project, std::string html) -> CommandResult {
        return null_or_error(open_web_app(c.app(), project, html));
    });

    r.add<"open_external">(
        [](Call& c, std::string url) -> CommandResult { return null_or_error(open_external(c.app(), url)); });

    r.add<"set_auto_update">(
        [](Call&, bool enabled) -> CommandResult { return null_or_error(set_auto_update(enabled)); });

    r.add<"latest_apk_release">([](Call& c) -> CommandResult {
        return release_or_null(latest_apk_release(c.app().timings.get<ReleaseTiming>().lookup));
    });

    r.add<"project_apk_release">([](Call& c, std::string project) -> CommandResult {
        return release_or_null(project_apk_release(project, c.app().timings.get<ReleaseTiming>().lookup));
    });

    r.add<"stage_apk">([](Call&, const std::string&, const std::string&, const std::string&) -> CommandResult {
        return fail("APK download is only available on Android");
    });
    r.add<"install_apk">([](Call&, const std::string&, const std::string&, const std::string&) -> CommandResult {
        return fail("APK install is only available on Android");
    });
    r.add<"install_staged_apk">(
        [](Call&, const std::string&) -> CommandResult { return fail("APK install is only available on Android"); });
}

} // namespace qv
