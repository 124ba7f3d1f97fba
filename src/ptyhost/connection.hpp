// One connection to the terminal host: a launcher or a hook client.
#pragma once

#include "ptyhost/host_state.hpp"

namespace qv::ptyhost {

// Serves the connection until it ends, then closes `socket`.
// The caller has registered the socket in state.waiting (`waiting` is what that answered); it
// leaves the table once its first line is in (or refused).
void ptyhost_serve_connection(PtyHostState& state, const std::string& token, int socket, WaitingPeers::Added waiting);

} // namespace qv::ptyhost
