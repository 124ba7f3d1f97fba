// The readers of the platform's release records: never a crash, and a release that is read can
// be written for the pages and read back as the same release.
#include "installs/release.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto round_trip = [](const qv::Release& r) {
        qv::OrderedJson once = qv::release_to_json(r);
        auto again = qv::read_release(qv::dump_json(once));
        if (!again || qv::release_to_json(*again) != once)
            std::abort(); // what the pages get does not read back as the same release
    };
    if (auto r = qv::read_release(text))
        round_trip(*r);
    if (auto latest = qv::read_latest_resp(text))
        round_trip(latest->release);
    if (auto list = qv::read_releases_resp(text))
        for (const auto& r : list->releases)
            round_trip(r);
    if (auto a = qv::read_asset(text))
        (void)qv::dump_json(qv::asset_to_json(*a));
    return 0;
}
