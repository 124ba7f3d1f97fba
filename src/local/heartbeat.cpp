#include "local/heartbeat.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "hostproto/protocol.hpp"
#include "local/canvas_requests.hpp"
#include "local/host_client.hpp"
#include "local/ops.hpp"
#include "local/readiness.hpp"
#include "local/reports.hpp"
#include "local/timing.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/console_output.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <cstdlib>

namespace qv::local {

namespace {

    bool blank(std::string_view s) { return trim_white_space(s).empty(); }

    std::string trim(std::string_view s) { return std::string(trim_white_space(s)); }

    // A string field that may be absent or null.
    Result<std::optional<std::string>> opt_string(const Json& obj, const char* key)
    {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null())
            return std::optional<std::string> {};
        if (!it->is_string())
            return fail(std::string("`") + key + "` is not a string");
        return std::optional<std::string>(it->get<std::string>());
    }

    Result<std::optional<double>> opt_number(const Json& obj, const char* key)
    {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null())
            return std::optional<double> {};
        if (!it->is_number())
            return fail(std::string("`") + key + "` is not a number");
        return std::optional<double>(it->get<double>());
    }

    std::string framed_start_failure(std::string_view e)
    {
        return "\r\n\x1b[31mCould not start a session here: " + std::string(e) + "\x1b[0m\r\n";
    }

    void start_failed(App& app, const std::string& client_id, const std::string& sid, const std::string& e)
    {
        emit_local_console_data(app, client_id, sid, framed_start_failure(e));
        conout::emit_local_console_closed(app, client_id, sid, e);
        report_session_closed(app, sid, e);
    }

} // namespace

Result<std::vector<QueuedRequest>> parse_heartbeat_reply(std::string_view body)
{
    auto j = TRY(parse_json_strict(body));
    if (!j.is_object())
        return fail("the heartbeat answer is not an object");
    std::vector<QueuedRequest> out;
    auto it = j.find("requests");
    if (it == j.end())
        return out;
    if (!it->is_array())
        return fail("`requests` is not an array");
    for (const auto& r : *it) {
        if (!r.is_object())
            return fail("a request is not an object");
        QueuedRequest q;
        auto id = r.find("id");
        auto kind = r.find("kind");
        if (id == r.end() || !id->is_string() || kind == r.end() || !kind->is_string())
            return fail("a request lacks `id` or `kind`");
        q.id = id->get<std::string>();
        q.kind = kind->get<std::string>();
        q.sid = TRY(opt_string(r, "sid")).value_or("");
        q.name = TRY(opt_string(r, "name"));
        q.cwd = TRY(opt_string(r, "cwd"));
        q.prompt = TRY(opt_string(r, "prompt"));
        q.act = TRY(opt_string(r, "act"));
        q.tile = TRY(opt_string(r, "tile"));
        q.x = TRY(opt_number(r, "x"));
        q.y = TRY(opt_number(r, "y"));
        q.text = TRY(opt_string(r, "text"));
        q.button = TRY(opt_string(r, "button"));
        q.slug = TRY(opt_string(r, "slug"));
        out.push_back(std::move(q));
    }
    return out;
}

std::string machine_name()
{
    const char* value = std::getenv("COMPUTERNAME");
    if (!value || !is_valid_utf8(value))
        value = std::getenv("HOSTNAME");
    if (value && is_valid_utf8(value) && !blank(value))
        return value;
    if (auto text = read_file("/etc/hostname"); text && is_valid_utf8(*text)) {
        auto t = trim(*text);
        if (!t.empty())
            return t;
    }
    return "this linux";
}

void drop_local_sessions(App& app)
{
    auto moved = app.local.sessions.with([](auto& s) { return std::exchange(s, {}); });
    for (auto& [sid, session] : moved) {
        (void)send_to_host(*app.local.host, hostproto::kill_request(sid));
        conout::emit_local_console_closed(app, local_client_id(app.local), sid, "signed out");
    }
}

void handle_request(App& app, const QueuedRequest& q)
{
    bool fresh = app.local.seen_requests.with([&](auto& seen) {
        if (seen.insert(q.id))
            return true;
        app.local.acks.with([&](auto& acks) { acks.push_back(q.id); });
        return false;
    });
    if (!fresh)
        return;
    auto client_id = local_client_id(app.local);
    if (q.kind == "send") {
        if (find_local_session(app.local, q.sid))
            (void)send_to_host(*app.local.host, hostproto::paste_request(q.sid, q.prompt.value_or("")));
    } else if (q.kind == "spawn") {
        auto running = app.local.sessions.with([](auto& s) { return s.size(); });
        if (running >= hostproto::kMaxSessions) {
            start_failed(app, client_id, q.sid,
                "this machine is already running " + std::to_string(running) + " local sessions");
        } else if (auto sent = send_to_host(
                       *app.local.host, hostproto::spawn_request(q.sid, q.name, q.cwd, q.prompt.value_or("")));
                   !sent) {
            start_failed(app, client_id, q.sid, sent.error().message);
        }
    } else if (q.kind == "close") {
        stop_local_session(app, q.sid);
    } else if (q.kind == "screen") {
        app.tasks.spawn([&app, id = q.id](const StopSignal&) { screen_request(app, id); });
    } else if (q.kind == "browser") {
        queue_browser_request(app, q.id, q.act.value_or(""), q.tile.value_or(""), q.text.value_or(""),
            q.button.value_or("left"), q.x.value_or(0), q.y.value_or(0));
    } else if (q.kind == "create-project") {
        app.tasks.spawn([&app, id = q.id, slug = q.slug.value_or("")](
                            const StopSignal&) { create_project_request(app, id, slug); });
    }
    app.local.acks.with([&](auto& acks) { acks.push_back(q.id); });
}

std::chrono::milliseconds heartbeat_cycle(App& app)
{
    const auto& t = app.timings.get<LocalTiming>();
    auto token = load_api_token();
    if (!token) {
        bool had = !app.local.owner_fp.get().empty();
        if (had) {
            drop_local_sessions(app);
            app.local.owner_fp.set("");
        }
        return t.heartbeat_slow_delay;
    }
    auto fp = hostproto::owner_fingerprint(*token);
    auto stored = app.local.owner_fp.get();
    bool changed = stored != fp;
    if (changed && !stored.empty())
        drop_local_sessions(app);
    if (changed) {
        auto owner = app.local.owner_fp.lock();
        *owner = fp;
        // Written under the owner lock so a second owner change cannot overtake this one.
        (void)send_to_host(*app.local.host, hostproto::owner_request(fp));
    }

    auto [ready, detail] = agent_readiness(app.local, app.timings.get<DiscoveryTiming>());
    auto handles = local_session_handles(app.local);
    auto acks = app.local.acks.with([](auto& a) { return std::exchange(a, {}); });

    Json sessions = Json::array();
    for (const auto& s : handles) {
        // Sorted keys give the entry's order: cwd, name, sid, startedAt.
        Json entry { { "cwd", s->cwd }, { "sid", s->sid }, { "startedAt", s->started_at } };
        if (s->name)
            entry["name"] = *s->name;
        sessions.push_back(std::move(entry));
    }
    Json body { { "ack", acks }, { "clientId", local_client_id(app.local) }, { "detail", detail },
        { "name", machine_name() }, { "os", "linux" }, { "ready", ready }, { "sessions", sessions },
        { "version", kVersion } };

    HttpRequest req
        = PlatformClient::request(SignedIn { load_config().base_url, *token }, "POST", "/api/clients/heartbeat");
    req.timeout = t.heartbeat_timeout;
    req.accept_body_error = true;
    req.keep_going = [&app] { return !app.tasks.stop_requested(); };
    req.set_json(body);
    auto res = http_send(req);

    auto put_back = [&] { app.local.acks.with([&](auto& a) { a.insert(a.begin(), acks.begin(), acks.end()); }); };
    if (!res) {
        put_back();
        return t.heartbeat_slow_delay;
    }
    if (res->status == 401) {
        put_back();
        return t.heartbeat_slow_delay;
    }
    if (!res->ok()) {
        put_back();
        return t.heartbeat_delay;
    }
    if (res->body_error)
        return t.heartbeat_delay;
    auto requests = parse_heartbeat_reply(res->body);
    if (!requests)
        return t.heartbeat_delay;
    for (const auto& q : *requests)
        handle_request(app, q);
    return t.heartbeat_delay;
}

void start_local_main_task(App& app)
{
    app.tasks.spawn([&app](const StopSignal& stop) {
        while (!stop.stop_requested()) {
            std::chrono::milliseconds delay;
            try {
                delay = heartbeat_cycle(app);
            } catch (...) {
                delay = app.timings.get<LocalTiming>().heartbeat_delay;
            }
            if (stop.wait_for(delay))
                break;
        }
    });
}

} // namespace qv::local
