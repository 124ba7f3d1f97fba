// The strict JSON reader (platform replies, terminal-host lines, page payloads): it must never
// crash, and whatever it accepts must serialise and read back to the same value.
#include "core/json.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = qv::parse_json_strict(text);
    if (r) {
        auto again = qv::parse_json_strict(qv::dump_json(*r));
        if (!again || *again != *r)
            std::abort();
    }
    auto ordered = qv::parse_json_strict_ordered(text);
    if (ordered.has_value() != r.has_value())
        std::abort();
    return 0;
}
