// The terminal host's discovery file as the launcher reads it: never a crash; what it accepts has
// a port and a token; and what the host writes reads back as written.
#include "core/utf8.hpp"
#include "hostproto/protocol.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto found = qv::hostproto::parse_discovery(text); found && (found->port == 0 || found->token.empty()))
        std::abort();
    if (!text.empty() && qv::is_valid_utf8(text)) {
        auto port = static_cast<std::uint16_t>(1 + size % 65535);
        auto again = qv::hostproto::parse_discovery(qv::hostproto::discovery_json(port, text, 4242));
        if (!again || again->token != text || again->port != port)
            std::abort();
    }
    return 0;
}
