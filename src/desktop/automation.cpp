#include "desktop/automation.hpp"

namespace qv::desktop {
namespace {

    struct Hook {
        std::function<WebKitWebView*()> main_view;
    };

    WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data)
    {
        return static_cast<Hook*>(data)->main_view();
    }

    void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
    {
        auto* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "quorvane");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    }

} // namespace

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view)
{
    webkit_web_context_set_automation_allowed(context, TRUE);
    // Lives as long as the context, which lives as long as the application.
    auto* hook = new Hook { std::move(main_view) };
    g_signal_connect_data(
        context, "automation-started", G_CALLBACK(on_automation_started), hook,
        +[](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags(0));
}

} // namespace qv::desktop
