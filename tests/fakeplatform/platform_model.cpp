#include "fakeplatform/platform_model.hpp"

#include <algorithm>

namespace qv::fake {
namespace {

    Json first_velu_state()
    {
        return Json {
            { "busy", false },
            { "turn", 0 },
            { "live", true },
            { "velu", nullptr },
            { "artifacts", Json::array() },
            { "tiles", Json::array() },
            { "stage", nullptr },
            { "focus", Json::array() },
            { "view", "grid" },
            { "chat", Json::array() },
            { "clients", Json::array() },
            { "pulse", Json::object() },
            { "videoPositions", Json::object() },
            { "dictating", nullptr },
        };
    }

    Json first_model()
    {
        return Json {
            { "velu", first_velu_state() },
            { "me", { { "email", "person@example.test" }, { "name", "Fake Person" } } },
            { "devSessions", Json::array() },
            { "tasks", Json::array() },
            { "machine", "stopped" },
            { "stats", Json::object() },
            { "credits", { { "balance", 100 }, { "currency", "credits" } } },
            { "system", Json::object() },
            { "releases", Json::object() },
            { "alerts", Json::array() },
            { "signIn", { { "approveAfterPolls", 1 }, { "outcome", "approved" } } },
            { "reported",
                { { "tiles", Json::object() }, { "say", Json::array() }, { "screenshots", Json::array() },
                    { "localClose", Json::array() }, { "localDone", Json::array() }, { "localHook", Json::array() },
                    { "memory", Json::array() } } },
        };
    }

    Response ok() { return Response::json({ { "ok", true } }); }

    Response bad_request(const std::string& what) { return Response::json({ { "error", what } }, 400); }

    // A member of a JSON request body of the given JSON type, or nothing.
    const Json* member(const Json& body, const char* key)
    {
        if (!body.is_object())
            return nullptr;
        auto it = body.find(key);
        return it == body.end() ? nullptr : &*it;
    }

    bool path_is(const std::string& pattern, const std::string& path)
    {
        if (!pattern.empty() && pattern.back() == '*')
            return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
        return pattern == path;
    }

} // namespace

PlatformModel::PlatformModel()
    : m_model(first_model())
{
}

void PlatformModel::reset()
{
    std::lock_guard lock(m_mutex);
    m_model = first_model();
    m_behaviours.clear();
    m_polls = 0;
    m_next_line = 1;
}

Json PlatformModel::model() const
{
    std::lock_guard lock(m_mutex);
    return m_model;
}

void PlatformModel::patch_model(const Json& patch)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [k, v] : patch.items())
        m_model[k] = v;
}

Json PlatformModel::velu_state() const
{
    std::lock_guard lock(m_mutex);
    return m_model["velu"];
}

void PlatformModel::patch_velu_state(const Json& patch)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [k, v] : patch.items())
        m_model["velu"][k] = v;
}

Result<void> PlatformModel::behave(const Json& spec)
{
    if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string())
        return fail("a behaviour needs a string `path`");
    Behaviour b;
    b.method = spec.value("method", std::string("*"));
    b.path = spec["path"].get<std::string>();
    std::lock_guard lock(m_mutex);
    std::erase_if(m_behaviours, [&](const Behaviour& o) { return o.path == b.path && o.method == b.method; });
    if (spec.value("clear", false))
        return {};
    b.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
    if (spec.contains("status")) {
        if (!spec["status"].is_number_integer())
            return fail("`status` must be a number");
        b.status = spec["status"].get<int>();
    }
    b.body = spec.contains("body") ? spec["body"] : Json { { "error", "fake failure" } };
    b.hang = spec.value("hang", false);
    b.drop = spec.value("drop", false);
    b.times = spec.value("times", -1);
    m_behaviours.push_back(std::move(b));
    return {};
}

std::optional<PlatformModel::Behaviour> PlatformModel::take_behaviour(
    const std::string& method, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_behaviours.rbegin(); it != m_behaviours.rend(); ++it) {
        if ((it->method != "*" && it->method != method) || !path_is(it->path, path))
            continue;
        Behaviour found = *it;
        if (it->times > 0 && --it->times == 0)
            m_behaviours.erase(std::next(it).base());
        return found;
    }
    return std::nullopt;
}

void PlatformModel::route(
    FakePlatform& platform, const std::string& method, const std::string& path, Body body, bool is_public)
{
    platform.on(
        method, path,
        [this, body = std::move(body)](const Request& r) {
            auto b = take_behaviour(r.method, r.path);
            Response res;
            if (b && b->hang) {
                res.hang = true;
                return res;
            }
            if (b && b->drop) {
                res.drop = true;
                return res;
            }
            if (b && b->status) {
                // A refusal leaves the model as it was.
                res = Response::json(b->body, *b->status);
            } else {
                std::lock_guard lock(m_mutex);
                res = body(r, m_model);
            }
            if (b)
                res.delay = b->delay;
            return res;
        },
        is_public);
}

void PlatformModel::install(FakePlatform& platform)
{
    // ---- the assistant --------------------------------------------------------------------
    route(platform, "GET", "/api/velu/state", [](const Request&, Json& m) { return Response::json(m["velu"]); });
    route(platform, "POST", "/api/velu/start", [](const Request&, Json& m) {
        m["velu"]["live"] = true;
        return ok();
    });
    route(platform, "POST", "/api/velu/say", [this](const Request& r, Json& m) {
        const Json body = r.json();
        const Json* text = member(body, "text");
        if (!text || !text->is_string())
            return bad_request("`text` must be a string");
        auto& v = m["velu"];
        m["reported"]["say"].push_back(*text);
        v["chat"].push_back(
            { { "id", "line-" + std::to_string(m_next_line++) }, { "from", "you" }, { "text", *text } });
        v["turn"] = v.value("turn", 0) + 1;
        return ok();
    });
    route(platform, "POST", "/api/velu/stage", [](const Request& r, Json& m) {
        const Json body = r.json();
        const Json* target = member(body, "target");
        if (!target || !(target->is_string() || target->is_null()))
            return bad_request("`target` must be a string or null");
        m["velu"]["stage"] = *target;
        return ok();
    });
    route(platform, "POST", "/api/velu/focus", [](const Request& r, Json& m) {
        const Json body = r.json();
        const Json* targets = member(body, "targets");
        if (!targets || !targets->is_array())
            return bad_request("`targets` must be an array");
        m["velu"]["focus"] = *targets;
        return ok();
    });
    route(platform, "POST", "/api/velu/view", [](const Request& r, Json& m) {
        const Json body = r.json();
        const Json* view = member(body, "view");
        if (!view || !view->is_string())
            return bad_request("`view` must be a string");
        m["velu"]["view"] = *view;
        return ok();
    });
    route(platform, "POST", "/api/velu/memory", [](const Request& r, Json& m) {
        const Json body = r.json();
        const Json* memory = member(body, "memory");
        if (!memory || !memory->is_string())
            return bad_request("`memory` must be a string");
        m["reported"]["memory"].push_back(*memory);
        return ok();
    });
    route(platform, "POST", "/api/velu/artifact/close", [](const Request& r, Json& m) {
        const Json body = r.json();
        const Json* id = member(body, "id");
        if (!id || !id->is_string())
            return bad_request("`id` must be a string");
        auto& v = m["velu"];
        auto& artifacts = v["artifacts"];
        auto before = artifacts.size();
        artifacts.erase(std::remove_if(artifacts.begin(), artifacts.end(),
                            [&](const Json& a) { return a.is_object() && a.value("id", std::string()) == *id; }),
            artifacts.end());
        if (artifacts.size() == before)
            return Response::json({ { "error", "no such artifact" } }, 404);
        std::string key = "artifact:" + id->get<std::string>();
        if (v["stage"] == key)
            v["stage"] = nullptr;
        if (v["focus"].is_array()) {
            auto& f = v["focus"];
            f.erase(std::remove(f.begin(), f.end(), Json(key)), f.end());
        } else if (v["focus"] == key) {
            v["focus"] = Json::array();
        }
        return ok();
    });
    route(platform, "POST", "/api/velu/video/position", [](const Request& r, Json& m) {
        auto body = r.json();
        const Json* id = member(body, "videoId");
        const Json* seconds = member(body, "seconds");
        if (!id || !id->is_string() || !seconds || !seconds->is_number())
            return bad_request("`videoId` must be a string and `seconds` a number");
        m["velu"]["videoPositions"][id->get<std::string>()] = *seconds;
        return ok();
    });
    route(platform, "POST", "/api/velu/dictating", [](const Request& r, Json& m) {
        auto body = r.json();
        const Json* active = member(body, "active");
        const Json* device = member(body, "device");
        if (!active || !active->is_boolean() || !device || !device->is_string())
            return bad_request("`active` must be a boolean and `device` a string");
        auto& d = m["velu"]["dictating"];
        if (active->get<bool>())
            d = { { "device", *device } };
        else if (d.is_object() && d.value("device", std::string()) == device->get<std::string>())
            d = nullptr;
        return ok();
    });
    route(platform, "POST", "/api/velu/tiles", [](const Request& r, Json& m) {
        auto body = r.json();
        const Json* client = member(body, "client");
        const Json* device = member(body, "device");
        if (!client || !client->is_string() || !device || !device->is_string() || !member(body, "tiles"))
            return bad_request("`client` and `device` must be strings and `tiles` present");
        m["reported"]["tiles"][client->get<std::string>()] = { { "device", *device }, { "tiles", body["tiles"] } };
        return ok();
    });
    route(platform, "POST", "/api/velu/screenshot", [](const Request& r, Json& m) {
        auto body = r.json();
        if (!body.is_object())
            return bad_request("the body must be a JSON object");
        // Kept without the picture itself; its size says enough.
        Json kept = body;
        if (kept.contains("image") && kept["image"].is_string())
            kept["image"] = kept["image"].get<std::string>().size();
        m["reported"]["screenshots"].push_back(kept);
        return ok();
    });
    route(platform, "POST", "/api/velu/local/close", [](const Request& r, Json& m) {
        auto body = r.json();
        const Json* client = member(body, "clientId");
        const Json* sid = member(body, "sid");
        if (!client || !client->is_string() || !sid || !sid->is_string())
            return bad_request("`clientId` and `sid` must be strings");
        m["reported"]["localClose"].push_back(body);
        auto& tiles = m["velu"]["tiles"];
        tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                        [&](const Json& t) {
                            return t.is_object() && t.value("clientId", std::string()) == *client
                                && t.value("sid", std::string()) == *sid;
                        }),
            tiles.end());
        return ok();
    });
    route(platform, "POST", "/api/velu/local/done", [](const Request& r, Json& m) {
        m["reported"]["localDone"].push_back(r.json());
        return ok();
    });
    route(platform, "POST", "/api/velu/local/hook", [](const Request& r, Json& m) {
        m["reported"]["localHook"].push_back(r.json());
        return ok();
    });

    // ---- what the application frame polls -------------------------------------------------
    route(platform, "GET", "/api/me", [](const Request&, Json& m) { return Response::json(m["me"]); });
    route(platform, "GET", "/api/dev-sessions", [](const Request&, Json& m) {
        // The sessions array, or a whole reply object set by a test.
        const Json& d = m["devSessions"];
        return Response::json(d.is_array() ? Json { { "sessions", d } } : d);
    });
    route(platform, "GET", "/api/tasks", [](const Request&, Json& m) {
        return Response::json({ { "tasks", m["tasks"] } });
    });
    route(platform, "GET", "/api/stats", [](const Request&, Json& m) {
        Json stats = m["stats"].is_object() ? m["stats"] : Json::object();
        stats["machine"] = m["machine"];
        return Response::json(stats);
    });
    route(platform, "POST", "/api/machine/start", [](const Request&, Json& m) {
        m["machine"] = "started";
        return ok();
    });
    route(platform, "POST", "/api/machine/stop", [](const Request&, Json& m) {
        m["machine"] = "stopped";
        return ok();
    });
    route(platform, "GET", "/api/credits", [](const Request&, Json& m) { return Response::json(m["credits"]); });
    route(platform, "GET", "/api/system", [](const Request&, Json& m) { return Response::json(m["system"]); });
    route(platform, "PUT", "/api/system", [](const Request& r, Json& m) {
        m["system"] = r.json();
        return ok();
    });
    route(platform, "GET", "/api/projects/*", [](const Request& r, Json& m) {
        // Only the latest release is modelled: /api/projects/{p}/releases/latest.
        static const std::string prefix = "/api/projects/", suffix = "/releases/latest";
        if (r.path.size() <= prefix.size() + suffix.size() || !r.path.ends_with(suffix))
            return Response::json({ { "error", "not found" } }, 404);
        auto project = r.path.substr(prefix.size(), r.path.size() - prefix.size() - suffix.size());
        const Json& releases = m["releases"];
        if (!releases.is_object() || !releases.contains(project) || releases[project].is_null())
            return Response::json({ { "error", "no release" } }, 404);
        return Response::json(releases[project]);
    });
    route(
        platform, "GET", "/dl/tembrix/launcher/releases/latest",
        [](const Request&, Json& m) {
            const Json& releases = m["releases"];
            if (!releases.is_object() || !releases.contains("launcher") || releases["launcher"].is_null())
                return Response::json({ { "error", "no release" } }, 404);
            return Response::json(releases["launcher"]);
        },
        true);
    route(
        platform, "GET", "/api/alerts-feed",
        [](const Request& r, Json& m) {
            // The feed has its own access token, sent in the query.
            if (r.query_param("token").empty())
                return Response::json({ { "error", "unauthorized" } }, 401);
            long long after = 0;
            try {
                after = std::stoll(r.query_param("after"));
            } catch (const std::exception&) {
                return bad_request("`after` must be a number");
            }
            Json events = Json::array();
            for (const auto& e : m["alerts"])
                if (e.is_object() && e.value("id", 0LL) > after)
                    events.push_back(e);
            return Response::json({ { "events", events } });
        },
        true);

    // ---- device sign-in -------------------------------------------------------------------
    route(
        platform, "POST", "/api/auth/device/start",
        [this, &platform](const Request&, Json&) {
            m_polls = 0;
            return Response::json({ { "verificationUrl", platform.base_url() + "/device?code=FAKE-CODE" },
                { "userCode", "FAKE-CODE" }, { "deviceCode", "fake-device-code" } });
        },
        true);
    route(
        platform, "POST", "/api/auth/device/poll",
        [this, &platform](const Request& r, Json& m) {
            auto body = r.json();
            if (body.value("deviceCode", std::string()) != "fake-device-code")
                return Response::json({ { "status", "denied" } });
            const Json& s = m["signIn"];
            if (++m_polls < s.value("approveAfterPolls", 1))
                return Response::json({ { "status", "pending" } });
            std::string outcome = s.value("outcome", std::string("approved"));
            if (outcome == "approved")
                return Response::json({ { "status", "approved" }, { "token", platform.token() } });
            return Response::json({ { "status", outcome } });
        },
        true);
}

} // namespace qv::fake
