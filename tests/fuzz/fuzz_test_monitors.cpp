// The made-up monitor layout of TBX_MONITORS: never a crash, and a layout that is read gives
// monitors numbered 1 to n in order, the first of them primary, each found by its number and
// none beyond.
#include "screens/monitors.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv::screens;
    auto list = parse_test_monitors(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!list)
        return 0;
    if (list->empty())
        std::abort(); // a value that gives no monitor is no layout
    sort_and_number(*list);
    if (!list->front().primary)
        std::abort();
    for (std::uint32_t i = 1; i <= list->size(); ++i) {
        auto m = find_monitor(*list, i);
        if ((*list)[i - 1].index != i || !m || m->index != i)
            std::abort();
    }
    if (find_monitor(*list, static_cast<std::uint32_t>(list->size() + 1)))
        std::abort();
    (void)qv::dump_json(monitors_json(*list));
    return 0;
}
