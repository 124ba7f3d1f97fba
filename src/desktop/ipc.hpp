// The page-call router shared by the web views and the test bridge: the framework's own
// commands ("plugin:<group>|<command>", checked against the access rules), the framework's
// page-script calls (dialogs), and the program's commands through the dispatcher. Every call
// gets exactly one reply, delivered on the main thread.
#pragma once

#include "core/json.hpp"
#include "desktop/blob_store.hpp"
#include "desktop/context.hpp"
#include "shell/dispatcher.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv {
struct App;
}

namespace qv::desktop {

struct PageReply {
    bool ok = true;
    OrderedJson value; // ok: the result (null when none), members in the order the body wrote them
    std::string error; // !ok: the text the page's promise rejects with
    std::string blob_id; // ok with binary bytes: fetch them from the blob store
};

// The page's alert and confirm boxes; the window layer shows native ones, the headless mode
// answers at once.
class PageDialogs {
public:
    virtual ~PageDialogs() = default;
    virtual void alert(const std::string& window_label, const std::string& message) = 0;
    virtual void confirm(const std::string& window_label, const std::string& message, std::function<void(bool)> done)
        = 0;
};

// The program's commands: true when the name has a body (the reply then follows), false for
// an unknown name.
using InvokeFn = std::function<bool(App&, Invocation, ReplyFn)>;

class IpcRouter {
public:
    IpcRouter(App& app, const Capability& capability, std::shared_ptr<PageDialogs> dialogs, InvokeFn invoke);

    // Call on the main thread. reply runs exactly once, on the main thread (inline for sync
    // work; after a hop for asynchronous work; "the application is shutting down" when the
    // work is dropped without an answer). A binary reply's blob belongs to `blob_owner` (the
    // label when empty), for BlobStore::drop_owner when that caller goes.
    void invoke(const std::string& label, const std::string& command, OrderedJson args,
        std::function<void(PageReply)> reply, const std::string& blob_owner = {});
    // The same for arguments still in JSON text (the web view's messages): a program command's
    // arguments are read straight into the form the dispatcher takes. false, and no reply, when
    // the text is not one JSON value.
    bool invoke_text(const std::string& label, const std::string& command, std::string_view args_json,
        std::function<void(PageReply)> reply);

    BlobStore& blobs() { return *m_blobs; }
    // For work that may outlive the router (replies delivered late).
    std::weak_ptr<BlobStore> blob_store() const { return m_blobs; }
    App& app() { return m_app; }

private:
    void program_command(const std::string& label, const std::string& command, OrderedJson args,
        std::function<void(PageReply)> reply, const std::string& blob_owner);
    bool framework_command(const std::string& label, const std::string& command, const OrderedJson& args,
        const std::function<void(PageReply)>& reply);

    App& m_app;
    Capability m_capability;
    std::shared_ptr<PageDialogs> m_dialogs;
    InvokeFn m_invoke;
    std::shared_ptr<BlobStore> m_blobs = std::make_shared<BlobStore>();
};

// Reply envelope as the web view's page script reads it, in JSON text: {"ok":true,"value":...},
// {"ok":true,"blob":"<address>"} or {"ok":false,"error":"..."}.
std::string reply_envelope_text(const PageReply& r, std::string_view blob_base);

} // namespace qv::desktop
