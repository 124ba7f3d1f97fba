// The shell's own commands: identity, settings, the base URL, signing out, and removing or
// locating an installed project app.
#include "installs/records.hpp"
#include "os/secret_store.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/registry.hpp"
#include "shell/token.hpp"
#include "shell/white_space.hpp"

namespace qv {

namespace {

    // The platform's own project, opened by open_repo.
    constexpr const char* kPlatformRepoPath = "/projects/brackwold";
    constexpr const char* kLauncherProject = "launcher";

    // One folder name inside the installs folder, never a path that reaches outside it. A NUL
    // would cut the path short at the system call, so it is refused too.
    bool is_single_folder_name(const std::string& name)
    {
        return !name.empty() && name != "." && name != ".."
            && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
    }

    CommandResult set_base_url(const std::string& url)
    {
        std::string_view v = trim_white_space(url);
        while (!v.empty() && v.back() == '/')
            v.remove_suffix(1);
        if (!(v.starts_with("http://") || v.starts_with("https://")))
            return fail("URL must start with http:// or https://");
        Config c = load_config();
        c.base_url = std::string(v);
        TRYV(save_config(c));
        return Json(nullptr);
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

void register_shell_commands(CommandRegistry& r)
{
    r.add<"self_info">([](Call&) -> CommandResult {
        OrderedJson info = OrderedJson::object();
        info["project"] = kLauncherProject;
        info["version"] = kVersion;
        return Json::parse(info.dump());
    });

    r.add<"get_settings">([](Call&) -> CommandResult { return Json { { "auto_update", load_config().auto_update } }; });

    r.add<"set_base_url">([](Call&, std::string url) -> CommandResult { return set_base_url(url); });

    r.add<"clear_token">([](Call&) -> CommandResult {
        TRYV(delete_api_token());
        return Json(nullptr);
    });

    r.add<"uninstall">([](Call& c, std::string project) -> CommandResult { return uninstall(c.app(), project); });

    r.add<"get_install_path">([](Call&, std::string project) -> CommandResult {
        fs::path dir = TRY(installs_dir());
        return Json(path_to_utf8(dir / project));
    });

    r.add<"open_repo">([](Call& c) -> CommandResult {
        std::string url = load_config().base_url + kPlatformRepoPath;
        if (!c.app().desktop)
            return fail("cannot open " + url + ": no desktop");
        TRYV(c.app().desktop->open_url(url));
        return Json(nullptr);
    });
}

} // namespace qv
