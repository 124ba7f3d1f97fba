// Hook payloads as a coding agent hands them to the status hook on standard input: never a
// crash, and the payload built from them serialises.
#include "hook/payload.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    (void)qv::hook::status_detail(input);
    auto built = qv::hook::build_payload("status", { "done" }, [&](std::size_t max) { return input.substr(0, max); });
    (void)built;
    return 0;
}
