// Installing a release file against the command-line pair a person would use by hand.
//
// The fake platform, in a child process of its own, serves a generated asset (500 MiB unless
// another size in MiB is given). Measured, each in a child process so its peak memory is its
// own: `install_release` (download streamed into the .part file while its SHA-256 digest is
// fed, the digest compared, the file moved into place and recorded) against `curl -o` followed
// by `sha256sum` of the same file. Printed: the best of three runs in seconds, the ratio
// ours/reference (goal: at most 1.1) and each side's peak resident memory, which for ours must
// stay flat whatever the size.
//
// Run through the isolated runner (it gives the token a private keyring):
//   scripts/isolated.sh build/bench/bench_installs_download [MiB]
#include "core/encode.hpp"
#include "core/fs.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "installs/install.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/token.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kToken = "bench-token";
pid_t g_server = -1;

void stop_server()
{
    if (g_server > 0) {
        ::kill(g_server, SIGTERM);
        ::waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

constexpr const char* kRoute = "/api/projects/bench/releases/1/assets/asset.bin";

std::string generated(std::size_t size)
{
    std::string s(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// Runs fn in a child process; its exit code 0 means success.
template <class F> Run in_child(F&& fn)
{
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn() ? 0 : 1);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

Run best_of_three(const std::function<Run()>& once)
{
    Run best;
    for (int i = 0; i < 3; ++i) {
        Run r = once();
        if (!r.ok)
            return r;
        if (!best.ok || r.seconds < best.seconds)
            best = r;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QV_TEST_ROOT")) {
        std::fprintf(stderr, "run through scripts/isolated.sh\n");
        return 2;
    }
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    const std::size_t size = mib << 20;

    // The server, in its own process: the body it holds is not counted against ours.
    int ports[2];
    if (::pipe(ports) != 0)
        return 1;
    std::string digest;
    {
        std::string body = generated(size);
        digest = sha256_hex(body);
        pid_t server = ::fork();
        if (server == 0) {
            ::close(ports[0]);
            fake::FakePlatform platform(kToken);
            platform.on("GET", kRoute,
                [&body](const fake::Request&) { return fake::Response::text(body, 200, "application/octet-stream"); });
            unsigned short port = platform.port();
            if (::write(ports[1], &port, sizeof port) != sizeof port)
                ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        g_server = server;
        std::atexit(stop_server);
    }
    ::close(ports[1]);
    unsigned short port = 0;
    if (::read(ports[0], &port, sizeof port) != sizeof port)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Config config = default_config();
    config.base_url = base;
    // The token goes in from a child of its own: the keyring client's threads must not exist in
    // this process, which forks the measured runs.
    Run stored = in_child([] { return store_api_token(kToken).has_value(); });
    if (!save_config(config) || !stored.ok) {
        std::fprintf(stderr, "cannot write the configuration or the token\n");
        return 1;
    }
    const fs::path scratch = fs::temp_directory_path() / "bench-installs";
    fs::create_directories(scratch);

    Run ours = best_of_three([&] {
        return in_child([&] {
            App app;
            auto r = install_release(app, "bench", "1", "asset.bin", digest);
            if (r) {
                std::error_code ignored; // one copy on disk at a time, on both sides
                fs::remove(r->files.at(0), ignored);
            }
            if (!r)
                std::fprintf(stderr, "install failed: %s\n", r.error().message.c_str());
            return r.has_value();
        });
    });
    const std::string file = (scratch / "asset.bin").string();
    const std::string command = "curl -sf -o '" + file + "' -H 'Authorization: Bearer " + kToken + "' '" + base + kRoute
        + "' && sha256sum '" + file + "' | grep -q '^" + digest + " ' && rm -f '" + file + "'";
    Run reference = best_of_three([&] { return in_child([&] { return std::system(command.c_str()) == 0; }); });

    if (!ours.ok || !reference.ok) {
        std::fprintf(stderr, "a run failed (ours %d, reference %d)\n", ours.ok, reference.ok);
        return 1;
    }
    std::printf("release install of %zu MiB: ours %.3f s (peak %ld KiB), curl -o + sha256sum %.3f s (peak %ld KiB), "
                "ratio %.3f (goal <= 1.1)\n",
        mib, ours.seconds, ours.peak_kib, reference.seconds, reference.peak_kib, ours.seconds / reference.seconds);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
