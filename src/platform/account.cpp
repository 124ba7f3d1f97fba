// The person's account on the platform: profile, statistics, models, the coding agent's
// sign-in per project, the development machine and the task list. The replies belong to the
// platform and reach the page unchanged.
#include "platform/platform_commands.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::platform {
namespace {

    // me, get_stats: any status outside 2xx is "HTTP N"; the body must be JSON.
    Result<OrderedJson> direct_get(const PlatformClient& client, const std::string& path)
    {
        HttpResponse resp = TRY(client.send("GET", path));
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        return answer_json(resp);
    }

    // machine_start, machine_stop: 402 means the compute quota is used up.
    Result<OrderedJson> machine_action(const PlatformClient& client, const std::string& action)
    {
        HttpResponse resp = TRY(client.send("POST", "/api/machine/" + action));
        if (resp.status == 402)
            return fail("compute quota exceeded");
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        return answer_json(resp);
    }

    std::string project_path(const std::string& project, const std::string& tail)
    {
        return "/api/projects/" + path_segment(project) + tail;
    }

} // namespace

void register_account_commands(CommandRegistry& r)
{
    r.add<"me">([](Call& c) -> CommandResult { return direct_get(c.app().platform, "/api/me"); });
    r.add<"get_stats">([](Call& c) -> CommandResult { return direct_get(c.app().platform, "/api/stats"); });
    r.add<"machine_start">([](Call& c) -> CommandResult { return machine_action(c.app().platform, "start"); });
    r.add<"machine_stop">([](Call& c) -> CommandResult { return machine_action(c.app().platform, "stop"); });

    r.add<"model_catalog">([](Call& c) -> CommandResult {
        return c.app().platform.fetch_json("GET", "/api/model-catalog", std::nullopt);
    });
    r.add<"get_model_settings">([](Call& c) -> CommandResult {
        return c.app().platform.fetch_json("GET", "/api/model-settings", std::nullopt);
    });
    r.add<"set_model_settings">([](Call& c, OrderedJson settings) -> CommandResult {
        return c.app().platform.fetch_json("PUT", "/api/model-settings", settings);
    });

    r.add<"agent_auth">([](Call& c, std::string project) -> CommandResult {
        return c.app().platform.fetch_json("GET", project_path(project, "/agent/auth"), std::nullopt);
    });
    r.add<"agent_login_status">([](Call& c, std::string project) -> CommandResult {
        return c.app().platform.fetch_json("GET", project_path(project, "/agent/login"), std::nullopt);
    });
    r.add<"agent_login">([](Call& c, std::string project, std::string provider) -> CommandResult {
        return c.app().platform.fetch_json(
            "POST", project_path(project, "/agent/login"), OrderedJson { { "provider", provider } });
    });
    r.add<"agent_login_code">([](Call& c, std::string project, std::string code) -> CommandResult {
        return c.app().platform.fetch_json(
            "POST", project_path(project, "/agent/login-code"), OrderedJson { { "code", code } });
    });

    r.add<"list_tasks">(
        [](Call& c) -> CommandResult { return c.app().platform.fetch_json("GET", "/api/tasks", std::nullopt); });
    r.add<"icon_task_status">([](Call& c, std::string project) -> CommandResult {
        return c.app().platform.fetch_json("GET", project_path(project, "/icon/generate"), std::nullopt);
    });
}

} // namespace qv::platform
