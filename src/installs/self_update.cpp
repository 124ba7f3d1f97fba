#include "installs/self_update.hpp"

#include "core/fs.hpp"
#include "core/white_space.hpp"
#include "installs/download.hpp"
#include "installs/install.hpp"
#include "os/app_process.hpp"
#include "screens/virtual_desktop.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/setup.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

    constexpr const char* kUpdatesFolder = "updates";
    constexpr const char* kMarkerFile = "update-restart";

    Result<fs::path> updates_folder()
    {
        fs::path dir = TRY(data_dir()) / kUpdatesFolder;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fail_os(ec.value());
        return dir;
    }

    bool exists_nofollow(const fs::path& p)
    {
        std::error_code ec;
        return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
    }

    std::string aside_extension(int n) { return n == 0 ? "old" : "old-" + std::to_string(n); }

} // namespace

Result<std::string> stage_self_update(
    App& app, const std::string& version, const std::string& filename, const std::optional<std::string>& expected_sha)
{
    if (!is_plain_name(filename))
        return fail("not a valid file name for the launcher update: " + filename);
    // The launcher replaces itself with this file: never without a digest to check it by.
    if (!expected_sha || expected_sha->empty())
        return fail("refusing to download the launcher update " + filename
            + ": no SHA-256 digest was given to check it against");
    DownloadRequest download;
    download.http = app.platform.public_request(
        "GET", "/dl/tembrix/launcher/releases/" + url_encode(version) + "/assets/" + url_encode(filename));
    download.folder = TRY(updates_folder());
    download.filename = filename;
    download.identity = DownloadProgress { "launcher", version, filename };
    download.expected_sha = expected_sha;
    VerifiedDownload verified = TRY(download_release_file(app, download));

    const fs::path target = download.folder / filename;
    const unsigned mode = replacement_mode(target);
    std::error_code ec;
    if (exists_nofollow(target))
        fs::remove_all(target, ec); // a failure shows in the rename
    TRYV(move_into_place(verified.part, target, mode));
    verified.part.clear(); // staged now
    return path_to_utf8(target);
}

std::optional<fs::path> aside_path(const fs::path& executable, int n)
{
    fs::path candidate = executable;
    candidate.replace_extension(aside_extension(n));
    if (exists_nofollow(candidate)) {
        std::error_code ec;
        fs::remove(candidate, ec);
    }
    if (exists_nofollow(candidate))
        return std::nullopt;
    return candidate;
}

Result<void> copy_executable(const fs::path& from, const fs::path& to)
{
    // The staged file was looked at as a file (not a link); what is opened must still be one,
    // and the open must not wait on a named pipe put in its place meanwhile.
    auto opened = open_regular(AT_FDCWD, from.c_str(), false);
    if (!opened)
        return fail(opened.error().message);
    int in = opened->release();
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail_os(err);
    }
    int err = 0;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                err = errno;
                break;
            }
            done += w;
        }
        if (err)
            break;
    }
    // The umask may have narrowed the mode given at creation.
    if (!err && ::fchmod(out, 0755) != 0)
        err = errno;
    if (!err && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    if (err) {
        ::unlink(to.c_str());
        return fail_os(err);
    }
    return {};
}

Result<fs::path> swap_in_update(const SelfUpdatePlan& plan, const std::string& staged_path)
{
    const fs::path staged = fs::path(staged_path).lexically_normal();
    const bool inside = staged.is_absolute() && is_plain_name(path_to_utf8(staged.filename()))
        && staged.parent_path() == plan.updates_folder.lexically_normal();
    if (!inside)
        return fail("the launcher update must be a file staged in the launcher's updates folder");
    if (!exists_nofollow(staged))
        return fail("staged update is missing; download it again");
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(staged, ec)))
        return fail("the launcher update must be a file staged in the launcher's updates folder");

    std::optional<fs::path> aside;
    for (int n = 0; n < kAsideNames && !aside; ++n)
        aside = aside_path(plan.executable, n);
    if (!aside)
        return fail("could not find a free name to move the running launcher aside to");
    fs::rename(plan.executable, *aside, ec);
    if (ec)
        return fail("could not move the running launcher aside: " + os_error_text(ec.value()));
    auto copied = plan.copy ? plan.copy(staged, plan.executable) : copy_executable(staged, plan.executable);
    if (!copied) {
        std::error_code ignored;
        fs::rename(*aside, plan.executable, ignored);
        return fail("could not install the update: " + copied.error().message);
    }
    fs::remove(staged, ec);
    return *aside;
}

std::function<Result<fs::path>()>& self_update_executable()
{
    static std::function<Result<fs::path>()> get = [] { return os::own_executable_path(); };
    return get;
}

std::function<Result<void>(const fs::path&)>& self_update_relaunch()
{
    static std::function<Result<void>(const fs::path&)> start = [](const fs::path& exe) -> Result<void> {
        TRY(os::spawn_detached(exe));
        return {};
    };
    return start;
}

Result<void> apply_self_update(App& app, const std::string& staged_path)
{
    SelfUpdatePlan plan;
    plan.updates_folder = TRY(updates_folder());
    // An obviously wrong or missing file is reported before the executable is looked up.
    {
        const fs::path staged = fs::path(staged_path).lexically_normal();
        if (staged.parent_path() == plan.updates_folder.lexically_normal() && !exists_nofollow(staged))
            return fail("staged update is missing; download it again");
    }
    plan.executable = TRY(self_update_executable()());
    // After an update whose restart failed, this process runs from its parked ".old" file: the
    // launcher's own path already holds the newer program, and parking this file under its own
    // name would delete it.
    if (is_update_leftover(path_to_utf8(plan.executable.filename()), path_to_utf8(plan.executable.stem())))
        return fail("the launcher was already updated; restart it before installing another update");
    TRY(swap_in_update(plan, staged_path));

    if (auto marker = update_restart_marker_path())
        (void)write_file_atomic(*marker, std::to_string(unix_now_secs()));
    if (app.desktop)
        (void)app.desktop->save_window_state();
    if (auto desktop = os::main_window_desktop_id(app))
        os::save_desktop_id(app, *desktop);

    auto started = self_update_relaunch()(plan.executable);
    if (!started)
        return fail("update installed but relaunch failed: " + started.error().message);
    if (app.desktop)
        app.desktop->request_exit(0);
    return {};
}

std::optional<fs::path> update_restart_marker_path()
{
    auto dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / kMarkerFile;
}

bool marker_is_fresh(std::string_view text, std::uint64_t now)
{
    std::string_view v = trim_white_space(text);
    if (v.starts_with('+'))
        v.remove_prefix(1);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    std::uint64_t at = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), at);
    if (ec != std::errc() || ptr != v.data() + v.size() || at == 0)
        return false;
    std::uint64_t age = now > at ? now - at : 0;
    return age <= kMarkerFreshness;
}

bool consume_update_restart()
{
    auto marker = update_restart_marker_path();
    if (!marker)
        return false;
    const std::uint64_t now = unix_now_secs();
    auto text = read_file(*marker);
    if (!text || !is_valid_utf8(*text))
        return false;
    std::error_code ec;
    fs::remove(*marker, ec);
    return marker_is_fresh(*text, now);
}

} // namespace qv
