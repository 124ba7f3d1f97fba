// One connection to the terminal host: a launcher or a hook client.
#pragma once

#include "ptyhost/gate.hpp"
#include "ptyhost/host_state.hpp"

namespace qv::ptyhost {

// Serves a connection whose first line carried the token (the door read it) until it ends, then
// closes its socket.
void ptyhost_serve_connection(PtyHostState& state, PresentedPeer peer);

} // namespace qv::ptyhost
