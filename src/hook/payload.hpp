// The report a hook sends: built from the hook's name and arguments (and, for `status`, from
// a JSON object on standard input).
#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qv::hook {

inline constexpr const char* kDoneUsage = "usage: velu-done \"<one line: what shipped, or why you stopped>\"";
inline constexpr const char* kStatusUsage = "usage: tbx-status <EventName>";
inline constexpr const char* kChecklistUsage = "usage: velu-checklist set \"step\" \"step\"… | done <n|text> | show";
inline constexpr const char* kNoSuchHookPrefix = "no such hook: ";

// What standard error gets for a name that is no hook: "no such hook: NAME", then a line that
// names the hooks there are (and the one meant, for a name like "velu-done": the usage texts
// show the names of the agents' commands, which reach the hooks as `--hook done` and so on).
std::string no_such_hook_text(const std::string& name);

// At most this much of standard input is read for the status detail.
inline constexpr std::size_t kMaxStdinBytes = 65536;

struct BuiltPayload {
    enum Kind { Ok, NoSuchHook, Usage } kind = Ok;
    Json payload; // Ok
    bool quiet = false; // the status hook prints nothing after its payload exists
    std::string usage; // Usage: the text for standard error
};

// Reads standard input (or what stands in for it) up to `max` bytes.
using StdinReader = std::function<std::string(std::size_t max)>;

// Selects the hook and builds its payload. Standard input is read only by `status`, and only
// after its event name was accepted.
BuiltPayload build_payload(
    const std::string& name, const std::vector<std::string>& args, const StdinReader& read_stdin);

// The status detail from the bytes of standard input: `message` when the object has it (empty
// unless a string), else `detail` when a string, else empty.
std::string status_detail(const std::string& input);

} // namespace qv::hook
