// The file commands' latency while the file readers have a flood of jobs queued, as a ratio to
// the same latency with none queued, measured in the same run.
//
// A listing of a folder of 300 photos (`files_list`) and the thumbnail of a small picture
// (`files_thumbnail`) go through the dispatcher as the pages send them; each round trip is timed
// many times with no reader job queued, then right after 1,500 thumbnail requests for the
// photos were sent (what scrolling a large photo folder asks for), while they are queued. Printed:
// the median and p99 of each phase in milliseconds, how many readers' jobs were still queued at
// the last sample, and the ratios flood / none queued. Goal: at most 1.5 at the median. A design
// in which a job waiting for a reader held a thread of the blocking pool answers the listing only
// after most of the flood.
//
// Run through the isolated runner (a throw-away data folder):
//   scripts/isolated.sh build/bench/bench_files_reader_queue [samples]
#include "files/file_reader.hpp"
#include "files/image.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/registry.hpp"

#include "file_bench.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPhotos = 300;
constexpr int kFlood = 1500;

struct Stats {
    double median_ms = 0;
    double p99_ms = 0;
};

// One round trip of a command; none when it did not answer within a minute.
std::optional<double> round_trip(App& app, const std::string& command, const OrderedJson& payload, bool& ok)
{
    std::promise<bool> done;
    auto answered = done.get_future();
    const auto start = Clock::now();
    Invocation inv;
    inv.command = command;
    inv.payload = payload;
    inv.window = "measure";
    dispatch(app, std::move(inv), [&done](CommandResult r) { done.set_value(static_cast<bool>(r)); });
    if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
        return std::nullopt;
    ok = answered.get() && ok;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<Stats> measure(App& app, const std::string& command, const OrderedJson& payload, int samples, bool& ok)
{
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        auto t = round_trip(app, command, payload, ok);
        if (!t)
            return std::nullopt;
        ms.push_back(*t);
    }
    std::sort(ms.begin(), ms.end());
    return Stats { ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)] };
}

bool write_photo(const std::string& path, std::mt19937& rng, std::uint32_t w, std::uint32_t h)
{
    files::RgbImage img { w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3) };
    int phase = static_cast<int>(rng() % 255);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            int noise = static_cast<int>(rng() % 24);
            p[0] = static_cast<std::uint8_t>((x * 255 / w + phase + noise) % 256);
            p[1] = static_cast<std::uint8_t>((y * 255 / h + noise) % 256);
            p[2] = static_cast<std::uint8_t>((128 + 100 * std::sin((x + y + phase) / 90.0)) + noise / 2);
        }
    auto jpeg = files::encode_jpeg_q75(img);
    if (!jpeg)
        return false;
    std::ofstream(path, std::ios::binary) << *jpeg;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::max(20, std::atoi(argv[1])) : 60;
    if (!std::getenv("QV_TEST_ROOT")) {
        std::fprintf(stderr, "run through scripts/isolated.sh: it gives the benchmark a throw-away data folder\n");
        return 2;
    }
    files::set_file_reader_program(QV_EXECUTABLE);
    bench::ScratchDir scratch("reader-queue");
    if (!scratch.ok())
        return 1;
    const std::string photos = scratch.path() + "/photos";
    std::filesystem::create_directory(photos);
    std::mt19937 rng(7);
    std::vector<std::string> names;
    for (int n = 0; n < kPhotos; ++n) {
        names.push_back(photos + "/photo" + std::to_string(n) + ".jpg");
        if (!write_photo(names.back(), rng, 1024, 768))
            return 1;
    }
    const std::string small = scratch.path() + "/small.jpg";
    if (!write_photo(small, rng, 96, 64))
        return 1;

    App app;
    register_files_commands(app.commands);
    const OrderedJson list { { "dir", photos } };
    const OrderedJson thumb { { "path", small }, { "maxSize", 128 } };
    bool ok = true;

    // Warm-up: the pools' threads, the warm readers, the listing's caches.
    (void)measure(app, "files_list", list, 5, ok);
    (void)measure(app, "files_thumbnail", thumb, 5, ok);
    auto list_ref = measure(app, "files_list", list, samples, ok);
    auto thumb_ref = measure(app, "files_thumbnail", thumb, samples, ok);

    std::atomic<int> flood_answered { 0 };
    for (int i = 0; i < kFlood; ++i) {
        Invocation inv;
        inv.command = "files_thumbnail";
        inv.payload = OrderedJson { { "path", names[static_cast<std::size_t>(i) % names.size()] }, { "maxSize", 256 } };
        inv.window = "flood";
        dispatch(app, std::move(inv), [&](CommandResult) { flood_answered.fetch_add(1); });
    }
    // Every request has reached the readers' queue (their bodies have returned) before timing.
    while (files::file_readers().queued() + files::file_readers().running().size()
            + static_cast<std::size_t>(flood_answered.load())
        < kFlood)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto list_flood = measure(app, "files_list", list, samples, ok);
    const std::size_t queued_after_list = files::file_readers().queued();
    auto thumb_flood = measure(app, "files_thumbnail", thumb, samples, ok);
    const std::size_t queued_after_thumb = files::file_readers().queued();
    files::page_gone("flood");

    if (!list_ref || !thumb_ref || !list_flood || !thumb_flood) {
        std::printf("a command did not answer within a minute\n");
        return 1;
    }
    std::printf("%d samples a phase; flood: %d thumbnail requests of %d photos of 1024x768%s\n", samples, kFlood,
        kPhotos, ok ? "" : " (SOME ANSWERS FAILED)");
    std::printf("reader jobs still queued after the listings: %zu, after the thumbnails: %zu\n", queued_after_list,
        queued_after_thumb);
    std::printf("listing of %d files: none queued median %.2f ms, p99 %.2f ms; flood median %.2f ms, p99 %.2f ms\n",
        kPhotos, list_ref->median_ms, list_ref->p99_ms, list_flood->median_ms, list_flood->p99_ms);
    std::printf("small thumbnail: none queued median %.2f ms, p99 %.2f ms; flood median %.2f ms, p99 %.2f ms\n",
        thumb_ref->median_ms, thumb_ref->p99_ms, thumb_flood->median_ms, thumb_flood->p99_ms);
    std::printf("ratio flood / none queued: listing median %.2f (p99 %.2f), thumbnail median %.2f (p99 %.2f) (goal <= 1.5 "
                "at the median)\n",
        list_flood->median_ms / list_ref->median_ms, list_flood->p99_ms / list_ref->p99_ms,
        thumb_flood->median_ms / thumb_ref->median_ms, thumb_flood->p99_ms / thumb_ref->p99_ms);
    return 0;
}
