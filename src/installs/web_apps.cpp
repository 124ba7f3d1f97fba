#include "installs/web_apps.hpp"

#include "installs/install.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

namespace qv {

namespace {

    constexpr const char* kNotInstalled = "web app file is not installed";

    bool inside(const fs::path& folder, const fs::path& p)
    {
        auto f = folder.begin();
        auto q = p.begin();
        for (; f != folder.end(); ++f, ++q) {
            if (q == p.end() || *f != *q)
                return false;
        }
        return true;
    }

} // namespace

Result<Installed> install_web_shortcut(App& app, const std::string& project)
{
    Installed record { "live", {}, std::nullopt, unix_now_secs() };
    TRYV(update_installed([&](InstallTable& table) { table[project] = record; }));
    app.emit("install-complete", Json(project));
    return record;
}

Result<fs::path> web_app_file(const std::string& project, const std::string& html)
{
    fs::path installs = TRY(installs_dir());
    if (!is_plain_name(project) || html.empty() || html.find('\0') != std::string::npos)
        return fail(kNotInstalled);
    fs::path relative(html);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return fail(kNotInstalled);
    for (const auto& part : relative) {
        if (part == "..")
            return fail(kNotInstalled);
    }
    fs::path folder = installs / project;
    fs::path file = folder / relative;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return fail(kNotInstalled);
    // Symbolic links inside the folder may not lead the opener out of it.
    fs::path real_folder = fs::canonical(folder, ec);
    if (ec)
        return fail(kNotInstalled);
    fs::path real_file = fs::canonical(file, ec);
    if (ec || !inside(real_folder, real_file))
        return fail(kNotInstalled);
    return file;
}

Result<void> open_web_app(App& app, const std::string& project, const std::string& html)
{
    fs::path file = TRY(web_app_file(project, html));
    if (!app.desktop)
        return fail("cannot open " + path_to_utf8(file) + ": no desktop");
    return app.desktop->open_path(path_to_utf8(file));
}

Result<void> open_external(App& app, const std::string& url)
{
    if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:")))
        return fail("only http(s) URLs are allowed");
    if (!app.desktop)
        return fail("cannot open " + url + ": no desktop");
    return app.desktop->open_url(url);
}

Result<void> set_auto_update(bool enabled)
{
    Config config = load_config();
    config.auto_update = enabled;
    return save_config(config);
}

} // namespace qv
