// The terminal host: `quorvane --pty-host FILE`. Needs no display.
#pragma once

#include <string>

namespace qv::ptyhost {

// Never returns: exits 0 when the host retires, 1 when it cannot listen.
[[noreturn]] void ptyhost_main(const std::string& discovery_file);

} // namespace qv::ptyhost
