// The hook client's side of a hook connection to the terminal host: greeting, one report, one
// answer.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace qv::hook {

inline constexpr const char* kNoAnswerText = "the terminal host did not answer";
inline constexpr const char* kDroppedPrefix = "the terminal host broke off the connection: ";
inline constexpr const char* kUnreadableAnswerText = "unreadable answer from the host";

struct HookTiming {
    std::chrono::milliseconds connect_timeout { 5'000 };
    // The whole run: reading the hook's input, then greeting, report and answer, however the
    // host's bytes trickle in. Longer than the host's 30 s wait for the launcher, so the host's
    // own answer arrives first.
    std::chrono::milliseconds read_timeout { 40'000 };
};

struct HookAnswer {
    bool ok = false;
    std::string text;
};

// Sends the report over TCP to addr ("127.0.0.1:PORT" or "[::1]:PORT"), all of it by the
// deadline (none: read_timeout from now). Errors are the texts the client prints, each naming the
// terminal host.
Result<HookAnswer> send_report(const std::string& addr, const std::string& token, const std::string& sid,
    const Json& payload, const HookTiming& timing = {},
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace qv::hook
