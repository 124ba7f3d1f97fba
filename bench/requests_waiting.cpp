// Local command latency while platform requests wait, as a ratio to the same latency with none
// waiting, measured in the same run.
//
// A local command (`voice_route`) goes through the dispatcher and the worker pool like every
// async command; its round trip (dispatch to reply) is timed many times with no platform request
// waiting, then while 200 `latest_release` calls wait on a fake platform that holds every
// answer (more than the worker pool has threads: what the Library sends when it opens), then
// with none waiting again. Printed: the median and p99 of each phase in microseconds and the
// ratios waiting / not waiting (the reference is the better of the two idle phases). Goal: about
// 1 at the median; a design in which a waiting request held a worker would never answer at all
// while the 200 wait, and the benchmark says so.
//
// Run through the isolated runner (a throw-away data folder):
//   scripts/isolated.sh build/bench/bench_requests_waiting [samples]
#include "fakeplatform/fake_platform.hpp"
#include "installs/install.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/registry.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWaiting = 200;

struct Stats {
    double median_us = 0;
    double p99_us = 0;
};

// Times `samples` round trips of the local command; nullopt when one did not answer within a
// minute.
std::optional<Stats> measure(App& app, int samples)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        std::promise<void> done;
        auto answered = done.get_future();
        const auto start = Clock::now();
        Invocation inv;
        inv.command = "voice_route";
        dispatch(app, std::move(inv), [&done](CommandResult) { done.set_value(); });
        if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
            return std::nullopt;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    Stats s;
    s.median_us = us[us.size() / 2];
    s.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    if (!std::getenv("QV_TEST_ROOT")) {
        std::fprintf(stderr, "run through scripts/isolated.sh: it gives the benchmark a throw-away data folder\n");
        return 2;
    }

    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    fake::FakePlatform platform;
    // The launcher's own release lookup needs no sign-in; every one waits at the gate.
    platform.on(
        "GET", "/dl/*",
        [gate](const fake::Request&) {
            (void)gate.wait_for(std::chrono::minutes(10));
            return fake::Response::json(Json { { "error", "no release" } }, 404);
        },
        true);
    Config cfg = default_config();
    cfg.base_url = platform.base_url();
    if (!save_config(cfg)) {
        std::fprintf(stderr, "could not write the settings\n");
        return 1;
    }

    App app;
    app.desktop = std::make_shared<RecordingDesktop>();
    register_install_commands(app.commands);
    register_voice_commands(app.commands);
    app.timings.get<ReleaseTiming>().lookup = std::chrono::minutes(10);

    (void)measure(app, samples / 10); // warm-up: threads of the pool, allocator
    auto idle_before = measure(app, samples);

    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < kWaiting; ++i) {
        Invocation inv;
        inv.command = "latest_release";
        inv.payload = OrderedJson { { "project", "launcher" } };
        dispatch(app, std::move(inv), [&](CommandResult) {
            std::lock_guard lock(m);
            ++answered;
            cv.notify_all();
        });
    }
    const bool all_waiting = platform.wait_for_requests("/dl/*", kWaiting, std::chrono::minutes(2));
    auto waiting = measure(app, samples);
    open_gate.set_value();
    {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::minutes(2), [&] { return answered == kWaiting; });
    }
    auto idle_after = measure(app, samples);

    std::printf("local command (voice_route) round trip, %d samples a phase\n", samples);
    std::printf("platform requests waiting at once: %s\n",
        all_waiting ? "200 (every one reached the platform)" : "fewer than 200 reached the platform");
    if (!idle_before || !idle_after || !waiting) {
        std::printf(
            "a local command did not answer within a minute%s\n", waiting ? "" : " while the platform requests waited");
        return 1;
    }
    const Stats& ref = idle_before->median_us <= idle_after->median_us ? *idle_before : *idle_after;
    std::printf("none waiting (before): median %.1f us, p99 %.1f us\n", idle_before->median_us, idle_before->p99_us);
    std::printf("none waiting (after):  median %.1f us, p99 %.1f us\n", idle_after->median_us, idle_after->p99_us);
    std::printf("200 waiting:           median %.1f us, p99 %.1f us\n", waiting->median_us, waiting->p99_us);
    std::printf("ratio waiting / none waiting: median %.2f, p99 %.2f\n", waiting->median_us / ref.median_us,
        waiting->p99_us / ref.p99_us);
    return 0;
}
