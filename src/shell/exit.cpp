#include "shell/exit.hpp"
#include "shell/api.hpp"

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

namespace qv {

namespace {

    // Sessions keep running in the terminal host; while any does, this client is not leaving,
    // so the platform is not told goodbye.
    void say_goodbye(App& app)
    {
        bool sessions_running = app.local.sessions.with([](auto& s) { return !s.empty(); });
        if (sessions_running)
            return;
        std::string client_id = app.local.client_id.get();
        auto token = load_api_token();
        if (!token)
            return;
        HttpRequest req = platform_request(SignedIn { load_config().base_url, *token }, "POST", "/api/clients/bye");
        const auto& timing = app.timings.get<ExitTiming>();
        req.timeout = timing.bye_timeout;
        req.connect_timeout = timing.bye_timeout;
        req.set_json(Json { { "clientId", client_id } });
        (void)http_send(req); // the outcome does not matter: the exit goes on either way
    }

} // namespace

void on_exit(App& app)
{
    try {
        say_goodbye(app);
    } catch (...) {
        // Nothing at exit is reported, and nothing stops the later steps (the coaches' stop).
    }
    auto steps = app.exit_steps.with([](auto& s) { return s; });
    for (auto& step : steps) {
        try {
            step(app);
        } catch (...) {
        }
    }
}

} // namespace qv
