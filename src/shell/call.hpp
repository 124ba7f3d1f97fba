// One page call as a command body sees it: the application, the calling window and the row.
// The arguments themselves reach the body as typed parameters (see shell/registry.hpp).
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <string>

namespace qv {

struct App;

class Call {
public:
    Call(App& app, std::string window_label, OrderedJson args)
        : m_app(app)
        , m_window(std::move(window_label))
        , m_args(std::move(args))
    {
    }

    App& app() const { return m_app; }
    // Label of the calling window ("main", "float-chat", "screen-2", ...).
    const std::string& window() const { return m_window; }
    // The decoded arguments as one object keyed like the row (absent optional ones are null).
    const OrderedJson& args() const { return m_args; }

private:
    App& m_app;
    std::string m_window;
    OrderedJson m_args;
};

// What a body answers: a JSON value (null when it has nothing to say) or one error text.
// A binary reply (audio_bytes) is a Json binary value.
using CommandResult = Result<OrderedJson>;

} // namespace qv
