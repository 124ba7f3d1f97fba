#include "local/reports.hpp"

#include "hostproto/protocol.hpp"
#include "local/ops.hpp"
#include "local/timing.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <thread>

namespace qv::local {

namespace {

    // Report bodies are sorted objects: their keys go out in ascending byte order.
    Result<HttpResponse> post(const std::string& base_url, const std::string& path, const std::string& token,
        const Json& body, std::chrono::milliseconds limit, const StopSignal* stop)
    {
        HttpRequest req = PlatformClient::request(SignedIn { base_url, token }, "POST", path);
        req.timeout = limit;
        if (stop)
            req.keep_going = [stop] { return !stop->stop_requested(); };
        req.set_json(body);
        // An answer is its status: a body that breaks off after it still counts as answered.
        req.accept_body_error = true;
        return http_send(req);
    }

    // Waits before a retry; true when the application is closing (the report is given up).
    bool pause(const StopSignal* stop, std::chrono::milliseconds wait)
    {
        if (stop)
            return stop->wait_for(wait);
        std::this_thread::sleep_for(wait);
        return false;
    }

    // A task of the application (a report that throws is dropped like one that failed): the
    // exit stops its waits and requests.
    template <class F> void in_background(App& app, F&& fn)
    {
        app.tasks.spawn([fn = std::forward<F>(fn)](const StopSignal& stop) mutable { fn(&stop); });
    }

    // A report that needs the person signed in: with no stored token it is not sent. `post`
    // gets the platform's address, the token, this machine's client id and the timings.
    template <class F> void report_signed_in(App& app, F post)
    {
        auto client_id = local_client_id(app.local);
        auto token = load_api_token();
        if (!token)
            return;
        in_background(app,
            [post = std::move(post), base = load_config().base_url, token = *token, client_id,
                timing = app.timings.get<LocalTiming>()](
                const StopSignal* stop) { post(base, token, client_id, timing, stop); });
    }

} // namespace

void post_local_done(std::string base_url, std::string token, std::string client_id, std::string sid,
    std::string outcome, const LocalTiming& t, const StopSignal* stop)
{
    Json body { { "clientId", client_id }, { "outcome", outcome }, { "sid", sid } };
    auto wait = t.done_first_backoff;
    for (int attempt = 1; attempt <= t.done_tries; ++attempt) {
        if (attempt >= 2) {
            if (pause(stop, wait))
                return;
            wait *= 2;
        }
        auto res = post(base_url, "/api/velu/local/done", token, body, t.done_timeout, stop);
        if (res && ((res->status >= 200 && res->status <= 299) || (res->status >= 400 && res->status <= 499)))
            return;
    }
}

void post_local_hook(std::string base_url, std::optional<std::string> token, std::string client_id, std::string sid,
    Json payload, std::uint64_t hook_id, HostLink& link, const LocalTiming& t, const StopSignal* stop)
{
    bool ok = false;
    std::string text;
    if (!token) {
        text = kHookSignedOut;
    } else {
        Json body = payload.is_object() ? payload : Json::object();
        body["clientId"] = client_id;
        body["sid"] = sid;
        std::optional<HttpResponse> answer;
        std::string last_error;
        for (int attempt = 1; attempt <= t.hook_tries; ++attempt) {
            if (attempt >= 2 && pause(stop, t.hook_backoff_step * (attempt - 1)))
                return;
            auto res = post(base_url, "/api/velu/local/hook", *token, body, t.hook_timeout, stop);
            if (res) {
                answer = std::move(*res);
                break;
            }
            last_error = res.error().message;
        }
        if (answer) {
            ok = answer->ok();
            // A body that broke off counts as null.
            auto parsed = answer->body_error ? std::nullopt : parse_json_lenient(answer->body);
            if (parsed && parsed->is_object()) {
                if (parsed->contains("text") && (*parsed)["text"].is_string())
                    text = (*parsed)["text"].get<std::string>();
                else if (parsed->contains("error") && (*parsed)["error"].is_string())
                    text = (*parsed)["error"].get<std::string>();
            }
        } else {
            text = "could not reach the canvas after " + std::to_string(t.hook_tries) + " tries: " + last_error;
        }
    }
    (void)send_to_host(link, hostproto::hook_result_request(hook_id, ok, text));
}

void post_local_close(std::string base_url, std::string token, std::string client_id, std::string sid,
    std::string reason, const LocalTiming& timing, const StopSignal* stop)
{
    (void)post(base_url, "/api/velu/local/close", token,
        Json { { "clientId", client_id }, { "reason", reason }, { "sid", sid } }, timing.close_timeout, stop);
}

void report_session_done(App& app, const std::string& sid, const std::string& outcome)
{
    report_signed_in(app,
        [sid, outcome](
            std::string base, std::string token, std::string client_id, const LocalTiming& t, const StopSignal* stop) {
            post_local_done(std::move(base), std::move(token), std::move(client_id), sid, outcome, t, stop);
        });
}

void forward_hook(App& app, std::uint64_t hook_id, const std::string& sid, const Json& payload)
{
    auto client_id = local_client_id(app.local);
    auto link = app.local.host; // shared: the answer goes out through the current connection
    auto base = load_config().base_url;
    auto token = load_api_token();
    in_background(app,
        [base, token, client_id, sid, payload, hook_id, link, timing = app.timings.get<LocalTiming>()](
            const StopSignal* stop) {
            post_local_hook(base, token, client_id, sid, payload, hook_id, *link, timing, stop);
        });
}

void report_session_closed(App& app, const std::string& sid, const std::string& reason)
{
    report_signed_in(app,
        [sid, reason](
            std::string base, std::string token, std::string client_id, const LocalTiming& t, const StopSignal* stop) {
            post_local_close(std::move(base), std::move(token), std::move(client_id), sid, reason, t, stop);
        });
}

} // namespace qv::local
