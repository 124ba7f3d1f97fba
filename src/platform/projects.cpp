// The person's projects: list, create, one page of history, rename and delete.
#include "platform/platform_commands.hpp"
#include "platform/records.hpp"
#include "platform/text.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::platform {
namespace {

    Result<OrderedJson> list_projects(const PlatformClient& client)
    {
        HttpResponse resp = TRY(client.send("GET", "/api/projects"));
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        if (resp.body_error)
            return tl::unexpected(body_failure(resp));
        auto read = read_projects_resp(resp.body);
        if (!read)
            return fail(kDecodeErrorText);
        // Members go out in the order the pages document them.
        OrderedJson out = OrderedJson::array();
        for (auto& p : read->projects) {
            out.push_back(OrderedJson {
                { "name", std::move(p.slug) },
                { "description", text_or_null(p.description) },
                { "displayName", std::move(p.name) },
                { "defaultBranch", "main" },
                { "updatedAt", text_or_null(p.created_at) },
                { "sizeBytes", nullptr },
                { "exe", text_or_null(p.exe) },
                { "html", text_or_null(p.html) },
                { "web", text_or_null(p.web) },
                { "portalUrl", text_or_null(p.portalUrl) },
            });
        }
        return out;
    }

    Result<OrderedJson> create_project(
        const PlatformClient& client, const std::string& name, const std::optional<std::string>& description)
    {
        SignedIn who = TRY(client.signed_in());
        std::string trimmed = trim_unicode(name);
        std::string slug = slug_from_name(trimmed);
        HttpRequest req = client.record_request(who, "POST", "/api/projects");
        req.set_json(OrderedJson { { "description", description ? OrderedJson(*description) : OrderedJson(nullptr) },
            { "name", trimmed }, { "slug", slug } });
        req.accept_body_error = true; // the status alone decides
        HttpResponse resp = TRY(http_send(req));
        TRYV(check_status(resp));
        return OrderedJson(slug);
    }

    Result<OrderedJson> project_detail(
        const PlatformClient& client, const std::string& project, std::int64_t page, std::int64_t limit)
    {
        SignedIn who = TRY(client.signed_in());
        std::string path = "/api/projects/" + path_segment(project) + "/log?page=" + std::to_string(page)
            + "&limit=" + std::to_string(limit);
        HttpRequest req = client.record_request(who, "GET", path);
        req.accept_body_error = true;
        HttpResponse resp = TRY(http_send(req));
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        if (resp.body_error)
            return tl::unexpected(body_failure(resp));
        auto log = read_log_resp(resp.body);
        if (!log)
            return fail(kDecodeErrorText);
        OrderedJson commits = OrderedJson::array();
        for (auto& c : log->commits)
            commits.push_back(OrderedJson { { "sha", std::move(c.hash) }, { "message", std::move(c.message) },
                { "author", std::move(c.author) }, { "date", std::move(c.date) } });
        return OrderedJson {
            { "name", project },
            { "cloneUrl", who.base_url + "/git/" + project + ".git" },
            { "branches", OrderedJson::array({ "main" }) },
            { "commits", std::move(commits) },
            { "commitTotal", log->total },
            { "commitPage", page },
            { "commitLimit", limit },
        };
    }

    Result<OrderedJson> change_project(const PlatformClient& client, const std::string& method, const std::string& slug,
        const std::optional<OrderedJson>& body)
    {
        HttpResponse resp = TRY(client.send(method, "/api/projects/" + path_segment(slug), body));
        TRYV(check_status(resp));
        return nullptr;
    }

} // namespace

void register_project_commands(CommandRegistry& r)
{
    r.add<"list_projects">([](Call& c) -> CommandResult { return list_projects(c.app().platform); });
    r.add<"create_project">([](Call& c, std::string name, std::optional<std::string> description) -> CommandResult {
        return create_project(c.app().platform, name, description);
    });
    r.add<"project_detail">([](Call& c, std::string project, std::int64_t page, std::int64_t limit) -> CommandResult {
        return project_detail(c.app().platform, project, page, limit);
    });
    r.add<"update_project">(
        [](Call& c, std::string slug, std::string name, std::optional<std::string> description) -> CommandResult {
            OrderedJson body { { "description", description ? OrderedJson(*description) : OrderedJson(nullptr) },
                { "name", name } };
            return change_project(c.app().platform, "PUT", slug, body);
        });
    r.add<"delete_project">([](Call& c, std::string slug) -> CommandResult {
        return change_project(c.app().platform, "DELETE", slug, std::nullopt);
    });
}

} // namespace qv::platform
