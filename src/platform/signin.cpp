#include "platform/signin.hpp"

#include "platform/platform_commands.hpp"
#include "platform/text.hpp"
#include "shell/signed_account.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/token.hpp"

namespace qv::platform {
namespace {

    // The identity label of an /api/me reply: `email`, else `username`, as text; "user" for
    // anything else (a present `email` that is not a string wins over `username`).
    std::string identity_label(const OrderedJson& me)
    {
        if (!me.is_object())
            return "user";
        auto pick = me.find("email");
        if (pick == me.end())
            pick = me.find("username");
        if (pick == me.end() || !pick->is_string())
            return "user";
        return pick->get<std::string>();
    }

    Result<OrderedJson> start_device_sign_in(App& app)
    {
        HttpRequest req = app.platform.public_record_request("POST", "/api/auth/device/start");
        req.set_json(OrderedJson { { "label", "Quorvane on " + device_name() } });
        req.accept_body_error = true;
        HttpResponse resp = TRY(http_send(req));
        if (!resp.ok()) {
            std::string message = "could not start Google sign-in";
            if (auto body = parse_json_strict(resp.body); !resp.body_error && body && body->is_object()) {
                auto err = body->find("error");
                if (err != body->end() && err->is_string())
                    message = err->get<std::string>();
            }
            return fail(message + " (" + http_status_text(resp.status) + ")");
        }
        OrderedJson reply = TRY(answer_json(resp));
        std::string values[3];
        const char* keys[3] = { "verificationUrl", "userCode", "deviceCode" };
        for (int i = 0; i < 3; ++i) {
            const OrderedJson* v = nullptr;
            if (reply.is_object()) {
                auto it = reply.find(keys[i]);
                if (it != reply.end())
                    v = &*it;
            }
            if (!v || !v->is_string())
                return fail(std::string("no ") + keys[i] + " in response");
            values[i] = v->get<std::string>();
        }
        pending_device_sign_in().set(DeviceSignIn { values[1], values[2] });
        if (app.desktop)
            (void)app.desktop->open_url(values[0]); // the page shows the address as well
        return OrderedJson { { "verification_url", values[0] } };
    }

    Result<OrderedJson> poll_device_sign_in(const PlatformClient& client)
    {
        std::optional<DeviceSignIn> pending = pending_device_sign_in().get();
        if (!pending)
            return fail("no sign-in in progress");
        HttpRequest req = client.public_record_request("POST", "/api/auth/device/poll");
        req.set_json(OrderedJson {
            { "userCode", pending->user_code }, { "deviceCode", pending->device_code }, { "label", device_name() } });
        HttpResponse resp = TRY(http_send(req));
        OrderedJson reply = TRY(answer_json(resp));
        std::string status;
        if (reply.is_object()) {
            auto it = reply.find("status");
            if (it != reply.end() && it->is_string())
                status = it->get<std::string>();
        }
        if (resp.ok() && status == "pending")
            return nullptr;
        // The answer is final: whatever it says, this sign-in is over.
        pending_device_sign_in().set(std::nullopt);
        if (status == "approved") {
            auto token = reply.find("token");
            if (token == reply.end() || !token->is_string())
                return fail("no token in response");
            return OrderedJson(TRY(verify_and_store_token(client, token->get<std::string>())));
        }
        if (status == "expired")
            return fail("that sign-in took too long — try again");
        return fail("sign-in was not completed");
    }

    OrderedJson sign_in_state(const PlatformClient& client)
    {
        std::string base = load_config().base_url;
        bool has_token = false;
        if (auto token = load_api_token()) {
            has_token = true;
            HttpRequest req = client.record_request(SignedIn { base, *token }, "GET", "/api/me");
            // A rejected token is forgotten on the status alone, whatever happens to the body.
            req.accept_body_error = true;
            auto resp = http_send(req);
            if (resp && (resp->status == 401 || resp->status == 403)) {
                (void)forget_account([] { return delete_api_token(); });
                has_token = false;
            } else if (resp && resp->ok()) {
                // The account is the token's, as the platform names it now: a token kept from
                // before accounts were recorded, or stored by a build that did not record them,
                // gets its own here.
                if (auto me = answer_json(*resp))
                    (void)record_account(base, *me, [&]() -> Result<void> {
                        // Only while that token is still the one stored.
                        if (load_api_token() != token)
                            return fail("token changed");
                        return {};
                    });
            }
        }
        return OrderedJson { { "base_url", base }, { "has_token", has_token } };
    }

} // namespace

PendingDeviceLogin& pending_device_sign_in()
{
    static PendingDeviceLogin slot;
    return slot;
}

Result<std::string> verify_and_store_token(const PlatformClient& client, const std::string& raw)
{
    std::string token = trim_unicode(raw);
    if (token.empty())
        return fail("token is empty");
    HttpRequest req = client.record_request(SignedIn { load_config().base_url, token }, "GET", "/api/me");
    req.accept_body_error = true;
    HttpResponse resp = TRY(http_send(req));
    if (!resp.ok())
        return fail("token rejected (" + http_status_text(resp.status) + ")");
    OrderedJson me = TRY(answer_json(resp));
    std::string label = identity_label(me);
    TRYV(record_account(load_config().base_url, me, [&] { return store_api_token(token); }));
    return label;
}

void register_signin_commands(CommandRegistry& r)
{
    r.add<"save_token">([](Call& c, std::string token) -> CommandResult {
        return OrderedJson(TRY(verify_and_store_token(c.app().platform, token)));
    });
    r.add<"google_login_start">([](Call& c) -> CommandResult { return start_device_sign_in(c.app()); });
    r.add<"google_login_poll">([](Call& c) -> CommandResult { return poll_device_sign_in(c.app().platform); });
    r.add<"google_login_cancel">([](Call&) -> CommandResult {
        pending_device_sign_in().set(std::nullopt);
        return nullptr;
    });
    r.add<"get_state">([](Call& c) -> CommandResult { return sign_in_state(c.app().platform); });
}

} // namespace qv::platform
