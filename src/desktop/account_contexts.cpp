#include "desktop/account_contexts.hpp"

#include "desktop/main_thread.hpp"
#include "shell/config.hpp"
#include "shell/signed_account.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

namespace qv::desktop {

namespace {
    // The account's folders (cookies kept in a file there, so they are the account's again after
    // a restart), or, with nobody signed in or no folder to be had, a store kept in memory only
    // and gone with its context.
    WebKitWebsiteDataManager* data_manager(const std::optional<std::string>& account, const std::string& folder)
    {
        auto data = account ? account_dir(*account) : Result<fs::path>(fail("not authenticated"));
        auto base = data_dir();
        if (!data || !base)
            return webkit_website_data_manager_new_ephemeral();
        fs::path store = *data / folder;
        fs::path cache = fs::path(g_get_user_cache_dir()) / base->filename() / "accounts" / *account / folder;
        WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new(
            "base-data-directory", store.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(mgr),
            (store / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        return mgr;
    }
} // namespace

AccountContexts::AccountContexts(
    std::string folder, std::function<void(WebKitWebContext*)> made, std::function<void()> close_views)
    : m_folder(std::move(folder))
    , m_made(std::move(made))
    , m_close_views(std::move(close_views))
{
    // A change of account ends the views at once, on the main thread, even when nothing opens
    // afterwards. The flag outlives this object for a change told after it is gone.
    std::weak_ptr<bool> alive = m_alive;
    m_listener = on_account_change([this, alive](const std::optional<std::string>& now) {
        run_on_main([this, alive, now] {
            if (alive.lock() && m_context && now != m_account)
                start_afresh();
        });
    });
}

AccountContexts::~AccountContexts()
{
    remove_account_listener(m_listener);
    m_alive.reset();
    if (m_context && !m_account)
        g_object_unref(m_context);
    for (auto& [account, context] : m_accounts)
        g_object_unref(context);
}

void AccountContexts::start_afresh()
{
    if (m_close_views)
        m_close_views();
    // An account's context stays for when it comes back; the signed-out one goes, and its data
    // with it.
    if (m_context && !m_account)
        g_object_unref(m_context);
    m_context = nullptr;
    m_account.reset();
}

void AccountContexts::follow()
{
    if (m_context && current_account() != m_account)
        start_afresh();
}

WebKitWebContext* AccountContexts::context()
{
    auto account = current_account();
    if (m_context && account != m_account)
        start_afresh();
    if (m_context)
        return m_context;
    m_account = account;
    if (account) {
        auto known = m_accounts.find(*account);
        if (known != m_accounts.end())
            return m_context = known->second;
    }
    // Storage apart from the app's pages, from the other kind of remote page and from other
    // accounts.
    WebKitWebsiteDataManager* mgr = data_manager(account, m_folder);
    m_context = webkit_web_context_new_with_website_data_manager(mgr);
    g_object_unref(mgr);
    if (m_made)
        m_made(m_context);
    if (account)
        m_accounts[*account] = m_context;
    return m_context;
}

} // namespace qv::desktop
