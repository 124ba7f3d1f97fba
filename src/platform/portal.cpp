// Sign-on into the platform's own web pages: a short code bought with the API token becomes a
// sign-on address, for the portal or for a project's development preview window.
#include "platform/platform_commands.hpp"
#include "platform/text.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/curl_api.hpp"
#include "shell/signed_account.hpp"

#include <memory>

namespace qv::platform {
namespace {

    Result<std::string> fetch_sso_code(const PlatformClient& client)
    {
        SignedIn who = TRY(client.signed_in());
        HttpRequest req = client.record_request(who, "POST", "/api/sso-code");
        req.accept_body_error = true;
        HttpResponse resp = TRY(http_send(req));
        if (!resp.ok())
            return fail(http_status_text(resp.status));
        OrderedJson reply = TRY(answer_json(resp));
        if (!reply.is_object())
            return fail("no code in response");
        auto code = reply.find("code");
        if (code == reply.end() || !code->is_string())
            return fail("no code in response");
        return who.base_url + "/sso?code=" + code->get<std::string>();
    }

    struct CurlUrlFree {
        void operator()(CURLU* h) const { curl_api::url_cleanup(h); }
    };

    // The address as the URL parser writes it, or "bad preview url: " and its reason.
    Result<std::string> parse_preview_url(const std::string& address)
    {
        std::unique_ptr<CURLU, CurlUrlFree> h(curl_api::url());
        if (!h)
            return fail("bad preview url: out of memory");
        CURLUcode rc = curl_api::url_set(h.get(), CURLUPART_URL, address.c_str(), 0);
        if (rc != CURLUE_OK)
            return fail(std::string("bad preview url: ") + curl_api::url_strerror(rc));
        char* out = nullptr;
        rc = curl_api::url_get(h.get(), CURLUPART_URL, &out, 0);
        if (rc != CURLUE_OK)
            return fail(std::string("bad preview url: ") + curl_api::url_strerror(rc));
        std::string url(out);
        curl_api::free(out);
        return url;
    }

    Result<Json> open_test_window(App& app, const std::string& project)
    {
        if (!app.desktop)
            return fail("no window layer to open the preview in");
        std::string label = test_window_label(project);
        if (app.desktop->window_exists(label)) {
            (void)app.desktop->show_window(label, true);
            (void)app.desktop->focus_window(label);
            return nullptr;
        }
        // Read before the code is bought: a change of account meanwhile leaves a code of
        // someone else than the account the window would open for, and the window opens not.
        std::optional<std::string> account = current_account();
        std::string sso = TRY(fetch_sso_code(app.platform));
        if (current_account() != account)
            return fail("not authenticated");
        std::string address = sso + "&next=" + url_encode("/preview/" + project + "/");
        WindowSpec spec;
        spec.label = label;
        spec.url = TRY(parse_preview_url(address));
        // A remote page: it gets no IPC handler and cannot invoke any command.
        spec.remote = true;
        spec.account = account;
        spec.title = project + " — dev preview";
        spec.width = 1280;
        spec.height = 860;
        TRYV(app.desktop->open_window(spec));
        return nullptr;
    }

} // namespace

void register_portal_commands(CommandRegistry& r)
{
    r.add<"portal_sso_url">(
        [](Call& c) -> CommandResult { return OrderedJson(TRY(fetch_sso_code(c.app().platform))); });
    r.add<"open_test_window">(
        [](Call& c, std::string project) -> CommandResult { return open_test_window(c.app(), project); });
}

} // namespace qv::platform
