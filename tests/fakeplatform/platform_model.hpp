// A stateful platform behind the fake server, for the pages: the assistant's state record that
// the assistant's calls change, the account documents the application frame polls, and the
// device sign-in. Tests read and set all of it directly, and can make any of its routes slow,
// failing or silent for a number of calls.
//
// Model members (GET/POST /__fake/model in the standalone server):
//   velu          the assistant's state, answered by GET /api/velu/state; the POSTs under
//                 /api/velu/ change it (start, say, stage, focus, view, memory, artifact/close,
//                 video/position, dictating, tiles, local/close, screenshot)
//   me            GET /api/me
//   devSessions   GET /api/dev-sessions ({"sessions": …})   tasks   GET /api/tasks ({"tasks": …})
//   machine       "started" | "stopped" | …: GET /api/stats answers {"machine": …};
//                 POST /api/machine/start and /stop set it
//   stats         further members of the /api/stats answer
//   credits       GET /api/credits (with or without ?fresh=1)
//   system        the account's daily checklist: GET /api/system answers it, PUT /api/system
//                 replaces it
//   releases      project -> release record: GET /api/projects/{p}/releases/latest (404 without),
//                 "launcher" also at the public GET /dl/tembrix/launcher/releases/latest
//   alerts        [{id, body}]: GET /api/alerts-feed?token=T&after=N answers {"events": ids > N}
//   signIn        {"approveAfterPolls": N, "outcome": "approved" | "expired" | "denied"}:
//                 POST /api/auth/device/start and /poll (public, like the real ones)
//   reported      what POST /api/velu/tiles, /screenshot, /local/* and /say were sent, by kind
#pragma once

#include "fakeplatform/fake_platform.hpp"

#include <map>
#include <mutex>

namespace qv::fake {

class PlatformModel {
public:
    PlatformModel();

    // Adds the model's routes to the platform (later programmed routes still win over them).
    void install(FakePlatform& platform);

    // Back to the first state, with every behaviour forgotten.
    void reset();

    Json model() const;
    // Replaces the named top-level members of the model.
    void patch_model(const Json& patch);
    Json velu_state() const;
    // Replaces the named top-level members of the assistant's state.
    void patch_velu_state(const Json& patch);

    // How a route answers its next calls instead of the model:
    //   {"method": "GET", "path": "/api/velu/state", "delayMs": 500, "status": 503,
    //    "body": {...}, "hang": true, "drop": true, "times": 2}
    // delayMs alone slows the model's own answer; status answers that status with body (default
    // {"error": "fake failure"}); hang never answers; drop closes the connection. times limits
    // it to that many calls (default: until reset). {"path": P, "clear": true} forgets it.
    Result<void> behave(const Json& spec);

private:
    struct Behaviour {
        std::string method;
        std::string path;
        std::chrono::milliseconds delay { 0 };
        std::optional<int> status;
        Json body;
        bool hang = false;
        bool drop = false;
        int times = -1; // -1: until reset
    };

    using Body = std::function<Response(const Request&, Json& model)>;
    void route(
        FakePlatform& platform, const std::string& method, const std::string& path, Body body, bool is_public = false);
    std::optional<Behaviour> take_behaviour(const std::string& method, const std::string& path);

    mutable std::mutex m_mutex;
    Json m_model;
    std::vector<Behaviour> m_behaviours;
    int m_polls = 0;
    int m_next_line = 1;
};

} // namespace qv::fake
