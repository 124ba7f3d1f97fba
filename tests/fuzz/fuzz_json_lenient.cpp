// The lenient JSON reader (hook payloads, coding-agent lines, files we wrote): never a crash,
// and a value it accepts can be copied and serialised.
#include "core/json.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto r = qv::parse_json_lenient(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r) {
        qv::Json copy = *r;
        (void)qv::dump_json(copy, 2);
    }
    return 0;
}
