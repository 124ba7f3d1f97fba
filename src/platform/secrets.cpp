// The person's secrets on the platform: names can be listed, values stored and removed, never
// read back. A value travels only in the body of the store request.
#include "platform/platform_commands.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::platform {
namespace {

    Result<HttpResponse> send_secret_request(const PlatformClient& client, const std::string& method,
        const std::string& path, const std::optional<OrderedJson>& body)
    {
        HttpResponse resp = TRY(client.send(method, path, body, client.timing().secrets));
        if (!resp.ok())
            return fail(api_error_text(resp));
        return resp;
    }

    Result<OrderedJson> list_secrets(const PlatformClient& client)
    {
        HttpResponse resp = TRY(send_secret_request(client, "GET", "/api/secrets", std::nullopt));
        OrderedJson reply = TRY(answer_json(resp));
        OrderedJson names = OrderedJson::array();
        if (reply.is_object()) {
            auto it = reply.find("names");
            if (it != reply.end() && it->is_array())
                for (const auto& n : *it)
                    if (n.is_string())
                        names.push_back(n);
        }
        return names;
    }

} // namespace

void register_secret_commands(CommandRegistry& r)
{
    r.add<"list_secrets">([](Call& c) -> CommandResult { return list_secrets(c.app().platform); });
    r.add<"set_secret">([](Call& c, std::string name, std::string value) -> CommandResult {
        TRY(send_secret_request(
            c.app().platform, "PUT", "/api/secrets", OrderedJson { { "name", name }, { "value", value } }));
        return nullptr;
    });
    r.add<"delete_secret">([](Call& c, std::string name) -> CommandResult {
        TRY(send_secret_request(c.app().platform, "DELETE", "/api/secrets/" + path_segment(name), std::nullopt));
        return nullptr;
    });
}

} // namespace qv::platform
