// Loopback sockets of the terminal-host client: connecting with a time limit.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"

#include <chrono>
#include <cstdint>

namespace qv::local {

// TCP to 127.0.0.1:port, failing after the time limit.
Result<UniqueFd> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
// A second descriptor of the same socket (close-on-exec).
Result<UniqueFd> duplicate(const UniqueFd& fd);

} // namespace qv::local
