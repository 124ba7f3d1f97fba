#include "platform/alerts.hpp"

#include "platform/platform_commands.hpp"
#include "shell/api.hpp"
#include "shell/config.hpp"

#include <cctype>

namespace qv::platform {
namespace {

    // A host name, optionally with a port: nothing that could move the request elsewhere
    // (user info, path, query, fragment) or break the address.
    bool valid_host(const std::string& host)
    {
        if (host.empty())
            return false;
        for (unsigned char c : host)
            if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
                return false;
        return true;
    }

    Result<OrderedJson> read_alerts(std::int64_t after, std::chrono::milliseconds limit)
    {
        AlertsFeedSettings settings = load_alerts_feed_settings();
        if (settings.host.empty() || settings.token.empty())
            return fail("the alerts feed is not set up: its host and access token go in " + std::string(kAlertsFeedFile)
                + " in the data folder");
        if (!valid_host(settings.host))
            return fail("the alerts feed's host in " + std::string(kAlertsFeedFile) + " is not a host name");
        std::string address = alerts_feed_scheme() + "://" + settings.host + "/api/alerts-feed";
        HttpRequest req;
        req.url = address + "?token=" + url_encode(settings.token) + "&after=" + std::to_string(after);
        req.timeout = limit;
        auto resp = http_send(req);
        if (!resp) {
            // Name the feed's address without the query: it holds the access token.
            if (resp.error().is(ErrorCode::BodyUnreadable))
                return fail(kBodyErrorText, ErrorCode::BodyUnreadable);
            // A time limit's text names the address without its query.
            if (resp.error().is(ErrorCode::TimedOut))
                return tl::unexpected(resp.error());
            return fail(send_error_text(address));
        }
        if (!resp->ok())
            return fail(http_status_text(resp->status));
        return answer_json(*resp);
    }

} // namespace

AlertsFeedSettings load_alerts_feed_settings()
{
    AlertsFeedSettings s;
    auto dir = data_dir();
    if (!dir)
        return s;
    auto text = read_file(*dir / kAlertsFeedFile);
    if (!text)
        return s;
    auto j = parse_json_lenient(*text);
    if (!j || !j->is_object())
        return s;
    if (auto it = j->find("host"); it != j->end() && it->is_string())
        s.host = it->get<std::string>();
    if (auto it = j->find("token"); it != j->end() && it->is_string())
        s.token = it->get<std::string>();
    return s;
}

std::string& alerts_feed_scheme()
{
    static std::string scheme = "https";
    return scheme;
}

void register_alerts_commands(CommandRegistry& r)
{
    r.add<"maroq_alerts">([](Call& c, std::int64_t after) -> CommandResult {
        return read_alerts(after, c.app().platform.timing().records);
    });
}

} // namespace qv::platform
