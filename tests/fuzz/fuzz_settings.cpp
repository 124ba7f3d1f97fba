// The readers of the settings files in the data folder (config.json, installs.json, the
// window states): a file damaged or written by someone else never crashes the program, and
// what is read can be written back.
#include "desktop/window_state.hpp"
#include "installs/records.hpp"
#include "shell/config.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto config = qv::parse_config(text))
        (void)qv::serialize_config(*config);
    if (auto table = qv::parse_install_table(text))
        (void)qv::serialize_install_table(*table);
    (void)qv::desktop::serialize_window_states(qv::desktop::parse_window_states(text));
    return 0;
}
