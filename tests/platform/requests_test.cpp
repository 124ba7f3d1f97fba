// Every platform command against the fake platform: the request as the platform sees it, the
// answer, each error form, replies that break the reading, no token, time limits.
#include "fixture.hpp"

using namespace qv;
using qv::test::PlatformFixture;

namespace {

struct Shape {
    std::string cmd;
    OrderedJson payload;
    std::string method;
    std::string target; // path and query exactly as sent
    const char* body; // JSON text the platform must receive; nullptr: no body
    fake::Response reply;
    Json result;
};

fake::Response json_reply(const char* text, int status = 200)
{
    return fake::Response::text(text, status, "application/json");
}

// Commands that need the token, with a valid payload each.
const std::vector<std::pair<std::string, Json>>& token_commands()
{
    static const std::vector<std::pair<std::string, Json>> list = {
        { "me", Json::object() },
        { "get_stats", Json::object() },
        { "machine_start", Json::object() },
        { "machine_stop", Json::object() },
        { "model_catalog", Json::object() },
        { "get_model_settings", Json::object() },
        { "set_model_settings", { { "settings", { { "tiers", Json::object() } } } } },
        { "agent_auth", { { "project", "p" } } },
        { "agent_login_status", { { "project", "p" } } },
        { "agent_login", { { "project", "p" }, { "provider", "codex" } } },
        { "agent_login_code", { { "project", "p" }, { "code", "c" } } },
        { "list_tasks", Json::object() },
        { "icon_task_status", { { "project", "p" } } },
        { "list_projects", Json::object() },
        { "update_project", { { "slug", "p" }, { "name", "N" } } },
        { "delete_project", { { "slug", "p" } } },
        { "create_project", { { "name", "N" } } },
        { "project_detail", { { "project", "p" }, { "page", 1 }, { "limit", 10 } } },
        { "dev_status", Json::object() },
        { "dev_sessions", Json::object() },
        { "list_secrets", Json::object() },
        { "set_secret", { { "name", "K" }, { "value", "v" } } },
        { "delete_secret", { { "name", "K" } } },
        { "credits_status", { { "fresh", false } } },
        { "host_stats", Json::object() },
        { "system_get", Json::object() },
        { "system_put", { { "state", Json::object() } } },
        { "portal_sso_url", Json::object() },
        { "open_test_window", { { "project", "p" } } },
    };
    return list;
}

Json payload_of(const std::string& cmd)
{
    for (const auto& [name, payload] : token_commands())
        if (name == cmd)
            return payload;
    ADD_FAILURE() << "no payload for " << cmd;
    return Json::object();
}

} // namespace

TEST_F(PlatformFixture, EachCommandSendsItsRequestAndAnswers)
{
    const std::string base = server.base_url();
    const Json alpha = {
        { "name", "alpha" },
        { "description", nullptr },
        { "displayName", "Alpha" },
        { "defaultBranch", "main" },
        { "updatedAt", nullptr },
        { "sizeBytes", nullptr },
        { "exe", nullptr },
        { "html", nullptr },
        { "web", nullptr },
        { "portalUrl", nullptr },
    };
    const std::vector<Shape> shapes = {
        { "me", {}, "GET", "/api/me", nullptr, json_reply(R"({"email":"a@b"})"), { { "email", "a@b" } } },
        { "get_stats", {}, "GET", "/api/stats", nullptr, json_reply(R"({"machine":"started"})"),
            { { "machine", "started" } } },
        { "model_catalog", {}, "GET", "/api/model-catalog", nullptr, json_reply("[1]"), { 1 } },
        { "get_model_settings", {}, "GET", "/api/model-settings", nullptr, json_reply("{}"), Json::object() },
        { "set_model_settings", { { "settings", { 1, "a" } } }, "PUT", "/api/model-settings", "[1,\"a\"]",
            json_reply("true"), true },
        { "set_model_settings", { { "settings", { { "zeta", 1 }, { "alpha", { { "b", 2 }, { "a", 1 } } } } } }, "PUT",
            "/api/model-settings", R"({"zeta":1,"alpha":{"b":2,"a":1}})", json_reply("{}"), Json::object() },
        { "set_model_settings", { { "settings", nullptr } }, "PUT", "/api/model-settings", "null", json_reply("{}"),
            Json::object() },
        { "agent_auth", { { "project", "my app/../x" } }, "GET", "/api/projects/my%20app%2F..%2Fx/agent/auth", nullptr,
            json_reply("{}"), Json::object() },
        { "agent_auth", { { "project", ".." } }, "GET", "/api/projects/%2E%2E/agent/auth", nullptr, json_reply("{}"),
            Json::object() },
        { "agent_login_status", { { "project", "\xC3\xA9" } }, "GET", "/api/projects/%C3%A9/agent/login", nullptr,
            json_reply(R"({"stage":"url"})"), { { "stage", "url" } } },
        { "agent_login", { { "project", "p" }, { "provider", "x" } }, "POST", "/api/projects/p/agent/login",
            R"({"provider":"x"})", fake::Response::text("", 204), nullptr },
        { "agent_login_code", { { "project", "p" }, { "code", "c d" } }, "POST", "/api/projects/p/agent/login-code",
            R"({"code":"c d"})", json_reply("{}"), Json::object() },
        { "machine_start", {}, "POST", "/api/machine/start", nullptr, json_reply(R"({"ok":1})"), { { "ok", 1 } } },
        { "machine_stop", {}, "POST", "/api/machine/stop", nullptr, json_reply("{}"), Json::object() },
        { "list_tasks", {}, "GET", "/api/tasks", nullptr, fake::Response::text("", 200), nullptr },
        { "icon_task_status", { { "project", "a b" } }, "GET", "/api/projects/a%20b/icon/generate", nullptr,
            json_reply(R"({"state":"running"})"), { { "state", "running" } } },
        { "list_projects", {}, "GET", "/api/projects", nullptr,
            json_reply(R"({"projects":[{"slug":"alpha","name":"Alpha","owner":"x"}],"n":1})"), Json::array({ alpha }) },
        { "list_projects", {}, "GET", "/api/projects", nullptr, json_reply("[[]]"), Json::array() },
        { "update_project", { { "slug", "a/b" }, { "name", "N" } }, "PUT", "/api/projects/a%2Fb",
            R"({"description":null,"name":"N"})", json_reply("{}"), nullptr },
        { "update_project", { { "slug", "s" }, { "name", "" }, { "description", "d" } }, "PUT", "/api/projects/s",
            R"({"description":"d","name":""})", fake::Response::text("not json"), nullptr },
        { "delete_project", { { "slug", "my app" } }, "DELETE", "/api/projects/my%20app", nullptr, json_reply("{}"),
            nullptr },
        { "create_project", { { "name", "  My App!  " }, { "description", "" } }, "POST", "/api/projects",
            R"({"description":"","name":"My App!","slug":"my-app"})", json_reply("{}"), "my-app" },
        { "create_project", { { "name", "!!!" } }, "POST", "/api/projects",
            R"({"description":null,"name":"!!!","slug":""})", fake::Response::text("", 201), "" },
        { "project_detail", { { "project", "my app" }, { "page", 0 }, { "limit", -1 } }, "GET",
            "/api/projects/my%20app/log?page=0&limit=-1", nullptr,
            json_reply(R"({"commits":[{"hash":"h","author":"a","date":"d","message":"m"}],"total":7})"),
            { { "name", "my app" }, { "cloneUrl", base + "/git/my app.git" }, { "branches", { "main" } },
                { "commits", { { { "sha", "h" }, { "message", "m" }, { "author", "a" }, { "date", "d" } } } },
                { "commitTotal", 7 }, { "commitPage", 0 }, { "commitLimit", -1 } } },
        { "dev_status", {}, "GET", "/api/dev-status", nullptr,
            json_reply(R"({"statuses":{"a":{"state":"idle","x":1},"a":["busy","d",null,true]}})"),
            { { "a", { { "state", "busy" }, { "detail", "d" }, { "updatedAt", nullptr }, { "building", true } } } } },
        { "dev_sessions", {}, "GET", "/api/dev-sessions", nullptr,
            json_reply(R"({"sessions":[{"project":"p","startedAt":"t","extra":[]}],"other":1})"),
            { { { "project", "p" }, { "sid", "" }, { "startedAt", "t" }, { "attached", false },
                { "lastActivityAt", nullptr }, { "state", "" }, { "detail", nullptr }, { "building", false },
                { "stateUpdatedAt", nullptr }, { "name", nullptr } } } },
        { "list_secrets", {}, "GET", "/api/secrets", nullptr, json_reply(R"({"names":["A",1,null,"B"]})"),
            { "A", "B" } },
        { "list_secrets", {}, "GET", "/api/secrets", nullptr, json_reply(R"({"names":"A"})"), Json::array() },
        { "set_secret", { { "name", "K" }, { "value", "" } }, "PUT", "/api/secrets", R"({"name":"K","value":""})",
            fake::Response::text("ok"), nullptr },
        { "delete_secret", { { "name", "a/b c" } }, "DELETE", "/api/secrets/a%2Fb%20c", nullptr, json_reply("{}"),
            nullptr },
        { "delete_secret", { { "name", "" } }, "DELETE", "/api/secrets/", nullptr, json_reply("{}"), nullptr },
        { "credits_status", { { "fresh", true } }, "GET", "/api/credits?fresh=1", nullptr,
            json_reply(R"({"providers":[]})"), { { "providers", Json::array() } } },
        { "credits_status", { { "fresh", false } }, "GET", "/api/credits", nullptr, json_reply("[]"), Json::array() },
        { "host_stats", {}, "GET", "/api/host/stats", nullptr, json_reply(R"({"hostname":"h"})"),
            { { "hostname", "h" } } },
        { "system_get", {}, "GET", "/api/system", nullptr, json_reply("null"), nullptr },
        { "system_put", { { "state", { 1, nullptr } } }, "PUT", "/api/system", "[1,null]",
            fake::Response::text("<html>"), nullptr },
        { "system_put", { { "state", { { "tasks", { { { "z", 1 }, { "a", 2 } } } }, { "day", "x" } } } }, "PUT",
            "/api/system", R"({"tasks":[{"z":1,"a":2}],"day":"x"})", json_reply("{}"), nullptr },
        { "portal_sso_url", {}, "POST", "/api/sso-code", nullptr, json_reply(R"({"code":"a+b&c"})"),
            base + "/sso?code=a+b&c" },
        { "get_state", {}, "GET", "/api/me", nullptr, json_reply("{}", 500),
            { { "base_url", base }, { "has_token", true } } },
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.cmd + " " + s.payload.dump());
        server.clear_requests();
        server.on("*", "/*", [&](const fake::Request&) { return s.reply; });
        auto r = call(s.cmd, s.payload.is_null() ? OrderedJson::object() : s.payload);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(Json(*r), s.result); // content; member order is checked where it is promised
        if (s.cmd == "list_projects" && !r->empty()) {
            std::vector<std::string> keys;
            for (auto it = (*r)[0].begin(); it != (*r)[0].end(); ++it)
                keys.push_back(it.key());
            EXPECT_EQ(keys,
                (std::vector<std::string> { "name", "description", "displayName", "defaultBranch", "updatedAt",
                    "sizeBytes", "exe", "html", "web", "portalUrl" }));
        }
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, s.method);
        EXPECT_EQ(seen[0].target, s.target);
        EXPECT_EQ(seen[0].header("authorization").value_or(""), "Bearer " + server.token());
        EXPECT_FALSE(seen[0].header("user-agent").has_value()
            && seen[0].header("user-agent")->find("Quorvane") != std::string::npos);
        if (s.body) {
            EXPECT_EQ(seen[0].body, s.body); // members in the documented order
            EXPECT_EQ(seen[0].header("content-type").value_or("").rfind("application/json", 0), 0u);
        } else {
            EXPECT_EQ(seen[0].body, "");
        }
    }
}

TEST_F(PlatformFixture, RepliesPassedOnKeepThePlatformsMemberOrder)
{
    // Not sorted, at every depth: what the platform wrote is what the page gets.
    const std::string reply = R"({"zeta":{"y":1,"b":[{"k2":true,"k1":null}]},"alpha":"a","mid":2})";
    const char* passed_on[] = { "me", "get_stats", "machine_start", "machine_stop", "model_catalog",
        "get_model_settings", "set_model_settings", "agent_auth", "agent_login_status", "agent_login",
        "agent_login_code", "list_tasks", "icon_task_status", "credits_status", "host_stats", "system_get" };
    server.on("*", "/*", [&](const fake::Request&) { return json_reply(reply.c_str()); });
    for (const char* cmd : passed_on) {
        auto r = call(cmd, payload_of(cmd));
        ASSERT_TRUE(r) << cmd << ": " << r.error().message;
        EXPECT_EQ(dump_json(*r), reply) << cmd;
    }
}

TEST_F(PlatformFixture, ErrorRepliesTakeEachCommandsForm)
{
    const char* blocked = R"({"error":"name taken","blockers":["a",5,"b"]})";
    // The body's message with the blockers, the message alone, or the status alone.
    const std::vector<std::string> full
        = { "list_secrets", "set_secret", "delete_secret", "credits_status", "host_stats", "system_get", "system_put" };
    const std::vector<std::string> message = { "model_catalog", "get_model_settings", "set_model_settings",
        "agent_auth", "agent_login_status", "agent_login", "agent_login_code", "list_tasks", "icon_task_status",
        "update_project", "delete_project", "create_project" };
    const std::vector<std::string> bare = { "me", "get_stats", "machine_start", "machine_stop", "list_projects",
        "project_detail", "dev_status", "dev_sessions", "portal_sso_url" };
    struct Form {
        fake::Response reply;
        std::string full, message, bare;
    };
    const Form forms[] = {
        { json_reply(blocked, 422), "HTTP 422: name taken \xE2\x80\x94 a; b", "name taken", "HTTP 422" },
        { json_reply(R"({"error":"cannot","blockers":[]})", 409), "HTTP 409: cannot", "cannot", "HTTP 409" },
        { fake::Response::text("<html>bad gateway</html>", 502, "text/html"), "HTTP 502: <html>bad gateway</html>",
            "HTTP 502", "HTTP 502" },
        { fake::Response::text("", 500), "HTTP 500: ", "HTTP 500", "HTTP 500" },
        { json_reply(R"({"error":5})", 404), "HTTP 404: {\"error\":5}", "HTTP 404", "HTTP 404" },
    };
    for (const auto& f : forms) {
        server.on("*", "/*", [&](const fake::Request&) { return f.reply; });
        for (const auto& cmd : full)
            EXPECT_EQ(error_of(cmd, payload_of(cmd)), f.full) << cmd;
        for (const auto& cmd : message)
            EXPECT_EQ(error_of(cmd, payload_of(cmd)), f.message) << cmd;
        for (const auto& cmd : bare)
            EXPECT_EQ(error_of(cmd, payload_of(cmd)), f.bare) << cmd;
    }

    server.on("*", "/*", [](const fake::Request&) { return json_reply(R"({"error":"no credit"})", 402); });
    EXPECT_EQ(error_of("machine_start"), "compute quota exceeded");
    EXPECT_EQ(error_of("machine_stop"), "compute quota exceeded");
    EXPECT_EQ(error_of("model_catalog"), "no credit");
    EXPECT_EQ(error_of("get_stats"), "HTTP 402");
}

TEST_F(PlatformFixture, SuccessfulRepliesThatAreNotJson)
{
    const std::vector<std::string> decoding
        = { "me", "get_stats", "machine_start", "machine_stop", "list_projects", "project_detail", "dev_status",
              "dev_sessions", "list_secrets", "credits_status", "host_stats", "system_get", "portal_sso_url" };
    const std::vector<std::string> null_answer = { "model_catalog", "get_model_settings", "set_model_settings",
        "agent_auth", "agent_login_status", "agent_login", "agent_login_code", "list_tasks", "icon_task_status",
        "set_secret", "delete_secret", "system_put", "update_project", "delete_project" };
    const std::string bodies[] = {
        "", "<html>hello</html>", "\xEF\xBB\xBF{}", R"({"a":1,"a":2})", "{} x",
        std::string(1024 * 1024, '['), // deep nesting
        std::string(8 * 1024 * 1024, 'x'), // huge
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.substr(0, 20));
        server.on("*", "/*", [&](const fake::Request&) { return fake::Response::text(body, 200, "application/json"); });
        for (const auto& cmd : decoding)
            EXPECT_EQ(error_of(cmd, payload_of(cmd)), "error decoding response body") << cmd;
        for (const auto& cmd : null_answer) {
            auto r = call(cmd, payload_of(cmd));
            ASSERT_TRUE(r) << cmd << ": " << r.error().message;
            EXPECT_TRUE(r->is_null()) << cmd;
        }
    }
    // Valid but absurdly deep: refused before anything is built.
    std::string deep = std::string(1024 * 1024, '[') + std::string(1024 * 1024, ']');
    server.on("*", "/*", [&](const fake::Request&) { return fake::Response::text(deep, 200, "application/json"); });
    for (const auto& cmd : decoding)
        EXPECT_EQ(error_of(cmd, payload_of(cmd)), "error decoding response body") << cmd;
}

TEST_F(PlatformFixture, BodiesThatBreakOffFollowTheStatus)
{
    // The answer announces its whole length, then the connection ends after a few bytes.
    auto cut = [](int status) {
        fake::Response r = json_reply(R"({"error":"this message never arrives whole"})", status);
        r.cut_after = 5;
        return r;
    };
    // A failing status is answered from the status alone: the unreadable body is empty text.
    const std::vector<std::string> full
        = { "list_secrets", "set_secret", "delete_secret", "credits_status", "host_stats", "system_get", "system_put" };
    const std::vector<std::string> bare
        = { "me", "get_stats", "machine_stop", "list_projects", "project_detail", "dev_status", "dev_sessions",
              "portal_sso_url", "model_catalog", "update_project", "delete_project", "create_project" };
    server.on("*", "/*", [&](const fake::Request&) { return cut(500); });
    for (const auto& cmd : full)
        EXPECT_EQ(error_of(cmd, payload_of(cmd)), "HTTP 500: ") << cmd;
    for (const auto& cmd : bare)
        EXPECT_EQ(error_of(cmd, payload_of(cmd)), "HTTP 500") << cmd;
    server.on("*", "/*", [&](const fake::Request&) { return cut(402); });
    EXPECT_EQ(error_of("machine_start"), "compute quota exceeded");

    // A success whose body is not needed succeeds; one whose body is needed fails with the
    // client's text for a body that could not be read.
    server.on("*", "/*", [&](const fake::Request&) { return cut(200); });
    for (const char* cmd :
        { "set_secret", "delete_secret", "system_put", "update_project", "delete_project", "model_catalog" }) {
        auto r = call(cmd, payload_of(cmd));
        ASSERT_TRUE(r) << cmd << ": " << r.error().message;
        EXPECT_TRUE(r->is_null()) << cmd;
    }
    EXPECT_EQ(call("create_project", payload_of("create_project")).value(), Json("n"));
    for (const char* cmd : { "me", "machine_start", "list_projects", "project_detail", "dev_status", "dev_sessions",
             "list_secrets", "credits_status", "system_get", "portal_sso_url" })
        EXPECT_EQ(error_of(cmd, payload_of(cmd)), "request or response body error") << cmd;

    // A rejected token is forgotten even when the rejection's body breaks off.
    for (int status : { 401, 403 }) {
        ASSERT_TRUE(store_api_token(server.token()));
        server.on("GET", "/api/me", [&](const fake::Request&) { return cut(status); });
        EXPECT_EQ(call("get_state").value(), (Json { { "base_url", server.base_url() }, { "has_token", false } }))
            << status;
        EXPECT_FALSE(load_api_token().has_value()) << status;
    }
}

TEST_F(PlatformFixture, RepliesThatBreakTheProjectRecordsFailTheCommand)
{
    const char* bad[] = {
        R"({"projects":[{"slug":"a"}]})",
        R"({"projects":[{"slug":"a","name":"A","name":"B"}]})",
        R"({"projects":[{"slug":"a","name":"A","web":1}]})",
        R"({})",
        R"([])",
        R"({"projects":[]}{"projects":[]})",
    };
    for (const char* body : bad) {
        server.on("GET", "/api/projects", [&](const fake::Request&) { return json_reply(body); });
        EXPECT_EQ(error_of("list_projects"), "error decoding response body") << body;
    }
    server.on("GET", "/api/dev-sessions", [](const fake::Request&) {
        return json_reply(R"({"sessions":[{"project":"p","startedAt":"t","state":null}]})");
    });
    EXPECT_EQ(error_of("dev_sessions"), "error decoding response body");
    server.on("GET", "/api/dev-status", [](const fake::Request&) { return json_reply(R"({"statuses":[]})"); });
    EXPECT_EQ(error_of("dev_status"), "error decoding response body");
    server.on("GET", "/api/projects/p/log",
        [](const fake::Request&) { return json_reply(R"({"commits":[],"total":1.2e1})"); });
    EXPECT_EQ(error_of("project_detail", payload_of("project_detail")), "error decoding response body");
}

TEST_F(PlatformFixture, WithoutATokenNothingIsSent)
{
    ASSERT_TRUE(delete_api_token());
    for (const auto& [cmd, payload] : token_commands())
        EXPECT_EQ(error_of(cmd, payload), "not authenticated") << cmd;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(call("get_state").value(), (Json { { "base_url", server.base_url() }, { "has_token", false } }));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PlatformFixture, TimeLimitsEndSlowRequests)
{
    PlatformTiming t;
    t.secrets = t.credits = t.host_stats = t.system = std::chrono::milliseconds(300);
    app.platform.set_timing(t);
    server.on("*", "/*", [](const fake::Request&) {
        fake::Response r;
        r.hang = true;
        return r;
    });
    const std::pair<std::string, std::string> cases[] = {
        { "list_secrets", "/api/secrets" },
        { "set_secret", "/api/secrets" },
        { "delete_secret", "/api/secrets/K" },
        { "credits_status", "/api/credits" },
        { "host_stats", "/api/host/stats" },
        { "system_get", "/api/system" },
        { "system_put", "/api/system" },
    };
    for (const auto& [cmd, path] : cases) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of(cmd, payload_of(cmd)),
            "the platform did not answer within 0.3 seconds (" + server.base_url() + path + ")")
            << cmd;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << cmd;
    }
}

TEST_F(PlatformFixture, AnUnreachablePlatformGivesTheClientText)
{
    use_base_url("http://127.0.0.1:1");
    EXPECT_EQ(error_of("me"), "error sending request for url (http://127.0.0.1:1/api/me)");
    EXPECT_EQ(error_of("list_projects"), "error sending request for url (http://127.0.0.1:1/api/projects)");
    EXPECT_EQ(error_of("machine_start"), "error sending request for url (http://127.0.0.1:1/api/machine/start)");
    EXPECT_EQ(call("get_state").value(), (Json { { "base_url", "http://127.0.0.1:1" }, { "has_token", true } }));
}
