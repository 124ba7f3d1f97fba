// One page call as a command body sees it: the application, the calling window and the row.
// The arguments themselves reach the body as typed parameters (see shell/registry.hpp).
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <utility>

namespace qv {

struct App;

// What a body answers: a JSON value (null when it has nothing to say) or one error text.
// A binary reply (audio_bytes) is a Json binary value.
using CommandResult = Result<OrderedJson>;

// The answer to a call that is given after its body has returned (work that waits its turn
// without holding a thread). Exactly one answer goes out: the first send(); one dropped unsent
// answers with an error, so no call is ever left without its reply.
class LaterReply {
public:
    LaterReply() = default;
    explicit LaterReply(std::function<void(CommandResult)> reply)
        : m_reply(std::move(reply))
    {
    }
    LaterReply(LaterReply&& other) noexcept
        : m_reply(std::exchange(other.m_reply, nullptr))
    {
    }
    LaterReply& operator=(LaterReply&& other) noexcept
    {
        if (this != &other) {
            drop();
            m_reply = std::exchange(other.m_reply, nullptr);
        }
        return *this;
    }
    LaterReply(const LaterReply&) = delete;
    LaterReply& operator=(const LaterReply&) = delete;
    ~LaterReply() { drop(); }

    void send(CommandResult result)
    {
        if (auto reply = std::exchange(m_reply, nullptr))
            reply(std::move(result));
    }

private:
    void drop()
    {
        try {
            send(fail("the command ended without an answer"));
        } catch (...) {
        }
    }
    std::function<void(CommandResult)> m_reply;
};

class Call {
public:
    Call(App& app, std::string window_label, OrderedJson args, std::function<void(CommandResult)> reply = {})
        : m_app(app)
        , m_window(std::move(window_label))
        , m_args(std::move(args))
        , m_reply(std::move(reply))
    {
    }

    App& app() const { return m_app; }
    // Label of the calling window ("main", "float-chat", "screen-2", ...).
    const std::string& window() const { return m_window; }
    // The decoded arguments as one object keyed like the row (absent optional ones are null).
    const OrderedJson& args() const { return m_args; }

    // Takes the answer over from the body: what the body then returns is ignored, and the page
    // gets what is sent through the returned object. Once per call.
    LaterReply answer_later()
    {
        m_answers_later = true;
        return LaterReply(std::exchange(m_reply, nullptr));
    }
    bool answers_later() const { return m_answers_later; }

private:
    App& m_app;
    std::string m_window;
    OrderedJson m_args;
    std::function<void(CommandResult)> m_reply;
    bool m_answers_later = false;
};

} // namespace qv
