#include "shell/setup.hpp"

#include "core/white_space.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"

namespace qv {

namespace {

    Result<fs::path> own_executable_path()
    {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail(os_error_text(ec.value()));
        return p;
    }

    // Names the desktop shows for our notifications: a desktop entry under the application
    // identifier, which notification daemons match with the sender.
    void register_notification_identity()
    {
        const char* data_home = std::getenv("XDG_DATA_HOME");
        fs::path base;
        if (data_home && *data_home)
            base = data_home;
        else if (const char* home = std::getenv("HOME"); home && *home)
            base = fs::path(home) / ".local" / "share";
        else
            return;
        auto exe = own_executable_path();
        if (!exe)
            return;
        std::error_code ec;
        fs::create_directories(base / "applications", ec);
        std::string entry = "[Desktop Entry]\nType=Application\nName=Tembrix Launcher\nExec=\"" + path_to_utf8(*exe)
            + "\"\nNoDisplay=true\n";
        (void)write_file_atomic(base / "applications" / (std::string(kAppIdentifier) + ".desktop"), entry);
    }

} // namespace

bool is_update_leftover(std::string_view name, std::string_view stem)
{
    if (stem.empty() || !name.starts_with(stem))
        return false;
    auto rest = name.substr(stem.size());
    if (!rest.starts_with(".old"))
        return false;
    rest.remove_prefix(4);
    if (rest.empty())
        return true;
    if (rest[0] != '-' || rest.size() < 2)
        return false;
    for (char c : rest.substr(1))
        if (c < '0' || c > '9')
            return false;
    return true;
}

void remove_update_leftovers(const fs::path& executable)
{
    auto folder = executable.parent_path();
    auto stem = path_to_utf8(executable.stem());
    if (folder.empty() || stem.empty())
        return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = path_to_utf8(it->path().filename());
        if (!is_update_leftover(name, stem))
            continue;
        std::error_code type_ec;
        // A folder of that name is not a leftover file.
        if (it->is_directory(type_ec))
            continue;
        std::error_code rm_ec;
        fs::remove(it->path(), rm_ec);
    }
}

void migrate_config()
{
    auto config = load_config();
    if (config.update_policy_v2)
        return;
    config.auto_update = true;
    config.update_policy_v2 = true;
    (void)save_config(config);
}

std::string read_or_create_client_id()
{
    auto dir = data_dir();
    if (!dir)
        return "client-unknown";
    std::error_code ec;
    fs::create_directories(*dir, ec);
    auto file = *dir / "client-id";
    if (auto text = read_file(file); text && is_valid_utf8(*text)) {
        std::string id(trim_white_space(*text));
        if (id.size() >= 8)
            return id;
    }
    auto id = "c-" + secure_random_hex(12);
    (void)write_file_atomic(file, id, 0600);
    return id;
}

void remove_data_leftovers()
{
    auto dir = data_dir();
    if (!dir)
        return;
    // The folders the window and the terminal host write atomically into: settings, records,
    // the host's discovery file (it holds the host's token), the sound cache, the agents'
    // session tools.
    for (const fs::path& folder : { *dir, *dir / "sfx", *dir / "session-tools" })
        (void)remove_atomic_leftovers(folder);
}

void app_setup(App& app)
{
    register_notification_identity();
    if (auto exe = own_executable_path())
        remove_update_leftovers(*exe);
    remove_data_leftovers();
    migrate_config();
    app.local.client_id.set(read_or_create_client_id());
}

} // namespace qv
