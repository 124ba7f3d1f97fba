#include "installs/install.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "installs/download.hpp"
#include "installs/launch.hpp"
#include "os/app_process.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

namespace qv {

namespace {

    constexpr std::size_t kBodyExcerpt = 200; // characters of a failed reply's body in messages

    bool project_is_running(App& app, const std::string& project)
    {
        return app.launcher.running.with([&](auto& running) { return running.count(project) != 0; })
            || !app_instances(app, project).empty();
    }

    std::string no_digest_text(const std::string& filename)
    {
        return "refusing to install " + filename
            + ": it is a program and the release gives no SHA-256 digest to check it against";
    }

} // namespace

bool is_plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos;
}

std::string status_reason(long status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "error";
    }
}

std::string failed_reply_text(const std::string& what, long status, const std::string& url, const std::string& body)
{
    std::string kept(utf8_prefix_chars(trim_white_space(body), kBodyExcerpt));
    std::string text = what + " (" + std::to_string(status) + " " + status_reason(status) + ") at " + url;
    if (!kept.empty())
        text += " \u2014 " + kept;
    return text;
}

std::string lower_ascii(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool is_runnable_name(const std::string& filename) { return lower_ascii(filename).ends_with(".appimage"); }

bool is_runnable_file(const std::string& filename, const fs::path& file)
{
    if (is_runnable_name(filename))
        return true;
    if (fs::path(filename).has_extension())
        return false;
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

Result<std::optional<Release>> latest_release(const std::string& project, std::chrono::milliseconds limit)
{
    Config config = load_config();
    HttpRequest request = project == kLauncherProject
        ? PlatformClient::public_request("GET", "/dl/tembrix/launcher/releases/latest")
        : TRY(PlatformClient::request("GET", "/api/projects/" + url_encode(project) + "/releases/latest"));
    request.timeout = limit;
    request.accept_body_error = true;
    auto response = http_send(request);
    if (!response && response.error().is(ErrorCode::TooLong))
        return tl::unexpected(response.error()); // it was reached: its answer was too large
    if (!response && response.error().is(ErrorCode::TimedOut))
        return tl::unexpected(response.error()); // it was reached: it did not answer in time
    if (!response)
        return fail("could not reach " + config.base_url + ": " + response.error().message);
    if (response->status == 404)
        return std::optional<Release> {};
    if (response->ok()) {
        if (response->body_error)
            return tl::unexpected(body_failure(*response));
        auto latest = read_latest_resp(response->body);
        if (!latest)
            return fail(kDecodeErrorText);
        return std::optional<Release>(std::move(latest->release));
    }
    std::string body = response->body_error ? std::string() : decode_body_text(*response);
    return fail(failed_reply_text("version check failed", response->status, request.url, body));
}

namespace {

    // A release file downloaded, checked and ready to be put in place: everything that can
    // refuse an install before the project's files are touched has passed.
    struct PreparedInstall {
        std::string project;
        std::string version;
        std::string filename;
        fs::path dir;
        VerifiedDownload download;
        bool runnable = false;
    };

    Result<PreparedInstall> prepare_install(App& app, const std::string& project, const std::string& version,
        const std::string& filename, const std::optional<std::string>& expected_sha)
    {
        SignedIn who = TRY(app.platform.signed_in());
        if (!is_plain_name(project))
            return fail("not a valid project name: " + project);
        if (!is_plain_name(filename))
            return fail("not a valid file name: " + filename);
        const bool checked = expected_sha && !expected_sha->empty();
        // A program is only ever installed when its bytes can be checked against the release.
        if (!checked && is_runnable_name(filename))
            return fail(no_digest_text(filename));

        DownloadRequest download;
        download.http = app.platform.request(who, "GET",
            "/api/projects/" + url_encode(project) + "/releases/" + url_encode(version) + "/assets/"
                + url_encode(filename));
        download.filename = filename;
        download.identity = DownloadProgress { project, version, filename };
        download.expected_sha = expected_sha;

        fs::path dir = TRY(installs_dir()) / project;
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fail_os(ec.value());
        download.folder = dir;

        // Downloaded before the record is built: a return from inside a braced initializer would
        // skip destroying the members built before it.
        VerifiedDownload fetched = TRY(download_release_file(app, download));
        PreparedInstall prepared { project, version, filename, dir, std::move(fetched) };
        prepared.runnable = is_runnable_file(filename, prepared.download.part);
        if (!checked && prepared.runnable)
            return fail(no_digest_text(filename));
        if (prepared.runnable) {
            fs::permissions(prepared.download.part, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
            if (ec)
                return fail_os(ec.value());
        }
        return prepared;
    }

    Result<Installed> finish_install(App& app, PreparedInstall& prepared)
    {
        // A running app's files are left alone, as other systems enforce by locking them.
        if (project_is_running(app, prepared.project))
            return fail(kAppRunning, ErrorCode::AppRunning);
        const fs::path target = prepared.dir / prepared.filename;
        // A program gets 0755; any other file the mode of the one it replaces, or a new file's.
        const unsigned mode = prepared.runnable ? 0755 : replacement_mode(target);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec)) && !fs::is_directory(fs::symlink_status(target, ec)))
            fs::remove(target, ec); // a failure shows in the rename below
        TRYV(move_into_place(prepared.download.part, target, mode));
        prepared.download.part.clear(); // in place now

        Installed record;
        record.version = prepared.version;
        record.files = { path_to_utf8(target) };
        if (prepared.runnable)
            record.primary_exe = path_to_utf8(target);
        record.installed_at = unix_now_secs();
        TRYV(update_installed([&](InstallTable& table) { table[prepared.project] = record; }));
        app.emit("install-complete", Json(prepared.project));
        return record;
    }

} // namespace

Result<Installed> install_release(App& app, const std::string& project, const std::string& version,
    const std::string& filename, const std::optional<std::string>& expected_sha)
{
    PreparedInstall prepared = TRY(prepare_install(app, project, version, filename, expected_sha));
    return finish_install(app, prepared);
}

Result<Installed> update_restarting(App& app, const std::string& project, const std::string& version,
    const std::string& filename, const std::optional<std::string>& expected_sha)
{
    // Everything that can refuse the update (sign-in, names, the download, its digest) comes
    // before the app is ended: a refused update leaves the app running.
    auto prepared = prepare_install(app, project, version, filename, expected_sha);
    if (!prepared)
        return tl::unexpected(prepared.error());
    const bool was_running = app.launcher.pids.with([&](auto& pids) { return pids.count(project) != 0; });
    if (was_running) {
        // Every instance launched from here, with whatever it started in its process group.
        for (std::uint32_t pid : app_instances(app, project))
            os::kill_process_group(pid);
        const auto& t = app.timings.get<RestartTiming>();
        for (int look = 0; look < t.exit_looks; ++look) {
            if (!app.launcher.running.with([&](auto& running) { return running.count(project) != 0; }))
                break;
            std::this_thread::sleep_for(t.look_gap);
        }
        std::this_thread::sleep_for(t.settle);
    }
    auto record = finish_install(app, *prepared);
    if (!record) {
        if (record.error().is(ErrorCode::AppRunning))
            return fail(
                "Couldn't close " + project + " automatically \u2014 please quit it manually, then update again.");
        return record;
    }
    if (was_running) {
        auto started = launch_app(app, project);
        if (!started)
            return fail("updated, but relaunch failed: " + started.error().message);
    }
    return record;
}

} // namespace qv
