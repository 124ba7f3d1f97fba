// The IPC command dispatcher: selects the command by name, decodes its arguments by the rules
// of its row, runs the body (inline for sync commands, on the worker pool for async ones) and
// sends exactly one reply.
#pragma once

#include "shell/app.hpp"
#include "shell/command_table.hpp"

#include <functional>

namespace qv {

struct Invocation {
    std::string command;
    OrderedJson payload = OrderedJson::object(); // as the page sent it, members in their order
    bool bytes_payload = false; // the page sent raw bytes instead of JSON
    std::string window = "main";
};

// Called exactly once per accepted invocation, on the thread that finished the work (the
// caller's thread for sync commands, a worker for async ones). Window layers hop to their own
// thread before they answer the page.
using ReplyFn = std::function<void(CommandResult)>;

// true when the name is a command with a body; the reply then comes now or later. false (and
// no reply) for unknown names: the caller answers "Command {} not found".
bool invoke_handler(App& app, Invocation invocation, ReplyFn reply);

// Convenience for transports: like invoke_handler, but answers unknown names itself.
void dispatch(App& app, Invocation invocation, ReplyFn reply);

std::string command_not_found_text(std::string_view name);

// Decodes the page arguments of one command into an object keyed like the row. Errors are
// the full "invalid args `{}` for command `{}`: {}" text.
Result<OrderedJson> decode_args(const CommandSpec& spec, const OrderedJson& payload, bool bytes_payload);

// Runs a call to completion on the calling thread (tests, the test bridge's sync path).
CommandResult invoke_blocking(
    App& app, const std::string& command, const OrderedJson& payload, const std::string& window = "main");

} // namespace qv
