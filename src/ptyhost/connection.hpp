// One connection to the terminal host: a launcher or a hook client.
#pragma once

#include "ptyhost/host_state.hpp"

namespace qv::ptyhost {

// Serves the connection until it ends, then closes `socket`.
// The caller has counted the socket in state.unauthenticated; the count drops once its first
// line is in (or refused).
void ptyhost_serve_connection(PtyHostState& state, const std::string& token, int socket);

} // namespace qv::ptyhost
