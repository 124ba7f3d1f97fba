// The person's secrets on the platform: names can be listed, values stored and removed, never
// read back. A value travels only in the body of the store request.
#include "platform/platform_commands.hpp"
#include "platform/request.hpp"
#include "shell/api.hpp"

namespace qv::platform {
namespace {

    Result<HttpResponse> send_secret_request(
        const std::string& method, const std::string& path, const std::optional<Json>& body)
    {
        HttpResponse resp = TRY(send_platform(method, path, body, platform_timing().secrets));
        if (!resp.ok())
            return fail(api_error_text(resp));
        return resp;
    }

    Result<Json> list_secrets()
    {
        HttpResponse resp = TRY(send_secret_request("GET", "/api/secrets", std::nullopt));
        Json reply = TRY(answer_json(resp));
        Json names = Json::array();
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
    r.add<"list_secrets">([](Call&) -> CommandResult { return list_secrets(); });
    r.add<"set_secret">([](Call&, std::string name, std::string value) -> CommandResult {
        TRY(send_secret_request("PUT", "/api/secrets", Json { { "name", name }, { "value", value } }));
        return nullptr;
    });
    r.add<"delete_secret">([](Call&, std::string name) -> CommandResult {
        TRY(send_secret_request("DELETE", "/api/secrets/" + path_segment(name), std::nullopt));
        return nullptr;
    });
}

} // namespace qv::platform
