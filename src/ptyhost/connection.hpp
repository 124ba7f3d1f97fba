// One connection to the terminal host: a launcher or a hook client.
#pragma once

#include "ptyhost/host_state.hpp"

namespace qv::ptyhost {

// The first line of a connection may not be longer than this: it is read before the peer has
// shown the token.
inline constexpr std::size_t kMaxFirstLineBytes = 64 * 1024;

// Serves the connection until it ends, then closes `socket`.
// The caller has counted the socket in state.unauthenticated; the count drops once its first
// line is in (or refused).
void ptyhost_serve_connection(PtyHostState& state, const std::string& token, int socket);

} // namespace qv::ptyhost
