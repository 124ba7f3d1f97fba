// Web contexts for remote pages (browser tiles, preview windows) whose website data (cookies,
// site storage, cache) is the signed-in account's own: a store in the account's folder, or one
// kept in memory only while nobody is signed in. A change of account ends the views of the
// context in use before anything of the next account opens. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace qv::desktop {

class AccountContexts {
public:
    // folder: the store's name inside each account's folder ("webview-tiles").
    // made: told of every context made, before it is used.
    // close_views: closes every view of the context in use; called on the main thread on a
    // change of account, and before a context of another account is handed out.
    AccountContexts(std::string folder, std::function<void(WebKitWebContext*)> made, std::function<void()> close_views);
    ~AccountContexts();
    AccountContexts(const AccountContexts&) = delete;
    AccountContexts& operator=(const AccountContexts&) = delete;

    // Ends the views of the context in use when it is not the signed-in account's, whatever
    // order the change of account and this call came in.
    void follow();
    // The signed-in account's context (after follow()), made the first time and kept for when
    // the account comes back (one website data store per folder for the life of the process).
    WebKitWebContext* context();

private:
    void start_afresh();

    std::string m_folder;
    std::function<void(WebKitWebContext*)> m_made;
    std::function<void()> m_close_views;
    WebKitWebContext* m_context = nullptr; // in use
    // The account whose website data the context in use keeps; nullopt: nobody's (in memory).
    std::optional<std::string> m_account;
    std::map<std::string, WebKitWebContext*> m_accounts; // each account's seen so far
    std::size_t m_listener = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv::desktop
