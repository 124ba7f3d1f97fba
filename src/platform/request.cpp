#include "platform/request.hpp"

#include "shell/config.hpp"
#include "shell/token.hpp"

namespace qv::platform {

PlatformTiming& platform_timing()
{
    static PlatformTiming timing;
    return timing;
}

Result<SignedIn> signed_in()
{
    SignedIn who;
    who.base_url = load_config().base_url;
    who.token = TRY(require_token());
    return who;
}

HttpRequest platform_request(const SignedIn& who, const std::string& method, const std::string& path)
{
    HttpRequest req;
    req.method = method;
    req.url = who.base_url + path;
    req.bearer = who.token;
    return req;
}

Result<HttpResponse> send_platform(const std::string& method, const std::string& path, const std::optional<Json>& body,
    std::optional<std::chrono::milliseconds> timeout)
{
    SignedIn who = TRY(signed_in());
    HttpRequest req = platform_request(who, method, path);
    if (body)
        req.set_json(*body);
    req.timeout = timeout;
    return http_send(req);
}

std::string http_status_text(long status) { return "HTTP " + std::to_string(status); }

Result<Json> decode_json_body(std::string_view body)
{
    auto parsed = parse_json_strict(body);
    if (!parsed)
        return fail(kDecodeErrorText);
    return std::move(*parsed);
}

} // namespace qv::platform
