#include "installs/android.hpp"

#include "installs/install.hpp"
#include "shell/api.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <algorithm>

namespace qv {

namespace {

    bool carries_apk(const Release& r)
    {
        return std::any_of(r.assets.begin(), r.assets.end(), [](const Asset& a) {
            return lower_ascii(a.filename).ends_with(".apk")
                || (a.platform && lower_ascii(*a.platform).starts_with("android"));
        });
    }

} // namespace

std::optional<Release> android_release_from_location(std::string_view location)
{
    for (char c : location) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 32 || b > 126))
            return std::nullopt;
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= location.size()) {
        std::size_t slash = location.find('/', start);
        if (slash == std::string_view::npos)
            slash = location.size();
        if (slash > start)
            pieces.emplace_back(location.substr(start, slash - start));
        start = slash + 1;
    }
    auto releases = std::find(pieces.rbegin(), pieces.rend(), std::string("releases"));
    if (releases == pieces.rend() || releases == pieces.rbegin())
        return std::nullopt;
    const std::string& version = *std::prev(releases);
    const std::string& file = pieces.back();
    if (!lower_ascii(file).ends_with(".apk"))
        return std::nullopt;
    Release r;
    r.version = version;
    Asset a;
    a.filename = file;
    a.platform = "android-arm64";
    r.assets.push_back(std::move(a));
    return r;
}

Result<std::optional<Release>> latest_apk_release(std::chrono::milliseconds limit)
{
    HttpRequest request = PlatformClient::public_request("GET", "/download/launcher-android");
    request.timeout = limit;
    request.follow_redirects = false;
    request.accept_body_error = true;
    auto response = TRY(http_send(request));
    auto location = response.header("location");
    if (!location)
        return std::optional<Release> {};
    return android_release_from_location(*location);
}

Result<std::optional<Release>> project_apk_release(const std::string& project, std::chrono::milliseconds limit)
{
    if (project == kLauncherProject)
        return latest_apk_release(limit);
    Config config = load_config();
    HttpRequest request = TRY(PlatformClient::request("GET", "/api/projects/" + url_encode(project) + "/releases"));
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
    if (!response->ok()) {
        std::string body = response->body_error ? std::string() : decode_body_text(*response);
        return fail(failed_reply_text("release list failed", response->status, request.url, body));
    }
    if (response->body_error)
        return tl::unexpected(body_failure(*response));
    auto list = read_releases_resp(response->body);
    if (!list)
        return fail(kDecodeErrorText);
    for (auto& r : list->releases) {
        if (carries_apk(r))
            return std::optional<Release>(std::move(r));
    }
    return std::optional<Release> {};
}

} // namespace qv
