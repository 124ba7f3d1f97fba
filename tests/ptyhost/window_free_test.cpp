// The terminal host and the hook client load only what they use: they start often (the hook
// client on every agent event) and live long (the host), so the window libraries (GTK, WebKit,
// X11), the credential store, the image codecs, the HTTP and crypto libraries (opened by the
// window layer, or by the first hash) stay out. What each mode loads is held to a short list: the
// C and C++ run-time libraries, and the sanitizers' own in their builds.
#include "host_fixture.hpp"

#include "os/process.hpp"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace qv::test;

namespace {

constexpr std::array kAllowed { "linux-vdso", "ld-linux-x86-64", "libc", "libm", "libstdc++", "libgcc_s", "libdl",
    "libpthread", "librt", "libutil", "libasan", "libubsan" };

// The libraries of `paths` (paths or file names) that are not on the short list, one per line;
// anything that is not named like a shared library (a library loaded from memory) counts too.
std::string beyond_the_list(const std::vector<std::string>& paths)
{
    std::set<std::string> found;
    for (const auto& p : paths) {
        std::string file = fs::path(p).filename().string();
        auto so = file.find(".so");
        bool allowed = false;
        for (const char* a : kAllowed)
            allowed = allowed || (so != std::string::npos && file.substr(0, so) == a);
        if (!allowed)
            found.insert(so == std::string::npos ? p : file.substr(0, so));
    }
    std::string out;
    for (const auto& n : found)
        out += n + "\n";
    return out;
}

// What ldd lists: the first word of each line.
std::vector<std::string> ldd_libraries(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (words >> first && first != "statically")
            out.push_back(first);
    }
    return out;
}

// What a process has mapped from shared libraries and from memory files.
std::vector<std::string> mapped_libraries(const std::string& maps)
{
    std::vector<std::string> out;
    std::istringstream lines(maps);
    for (std::string line; std::getline(lines, line);) {
        auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string path = line.substr(slash);
        if (path.find(".so") != std::string::npos || path.rfind("/memfd:", 0) == 0)
            out.push_back(path);
    }
    return out;
}

// The libraries the dynamic loader reports starting (LD_DEBUG=libs), whether linked or opened.
std::vector<std::string> started_libraries(const std::string& report)
{
    std::vector<std::string> out;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("calling init: "); at != std::string::npos)
            out.push_back(line.substr(at + 14));
    return out;
}

} // namespace

TEST(WindowFree, ListsOfLibrariesAreReadFromEachForm)
{
    EXPECT_EQ(beyond_the_list(ldd_libraries("\tlinux-vdso.so.1 (0x00007ffc)\n"
                                            "\tlibstdc++.so.6 => /lib/x86_64-linux-gnu/libstdc++.so.6 (0x1)\n"
                                            "\tlibX11.so.6 => /lib/x86_64-linux-gnu/libX11.so.6 (0x3)\n"
                                            "\t/lib64/ld-linux-x86-64.so.2 (0x2)\n")),
        "libX11\n");
    EXPECT_EQ(
        beyond_the_list(mapped_libraries("7f-7f r--p 00000000 08:01 12 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
                                         "7f-7f r--p 00000000 08:01 12 /usr/lib/x86_64-linux-gnu/libpng16.so.16.39.0\n"
                                         "7f-7f r-xp 00000000 00:01 9 /memfd:quorvane-window (deleted)\n"
                                         "7f-7f rw-p 00000000 00:00 0 [heap]\n")),
        "/memfd:quorvane-window (deleted)\nlibpng16\n");
    EXPECT_EQ(beyond_the_list(started_libraries("     42:\tcalling init: /lib/x86_64-linux-gnu/libsecret-1.so.0\n"
                                                "     42:\tcalling init: /lib/x86_64-linux-gnu/libc.so.6\n"
                                                "     42:\tcalling init: /proc/42/fd/5\n")),
        "/proc/42/fd/5\nlibsecret-1\n");
}

TEST(WindowFree, RunningTerminalHostMapsOnlyTheRunTimeLibraries)
{
    Host h;
    std::ifstream in("/proc/" + std::to_string(h.pid()) + "/maps");
    std::string maps((std::istreambuf_iterator<char>(in)), {});
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps file was not read";
    EXPECT_EQ(beyond_the_list(mapped_libraries(maps)), "");
}

TEST(WindowFree, ExecutableNeedsOnlyTheRunTimeLibraries)
{
    // What ldd lists is everything the hook client and the terminal host can load at start.
    auto ldd = qv::os::capture_output({ .argv = { "ldd", QV_EXECUTABLE } });
    ASSERT_TRUE(ldd);
    ASSERT_EQ(ldd->exit_code(), 0) << ldd->err;
    ASSERT_NE(ldd->out.find("libc.so"), std::string::npos) << ldd->out;
    EXPECT_EQ(beyond_the_list(ldd_libraries(ldd->out)), "") << ldd->out;
}

TEST(WindowFree, HookClientLoadsOnlyTheRunTimeLibraries)
{
    // The dynamic loader reports every library it starts, also one opened while the program runs.
    auto dir = fresh_dir("hook-libs");
    auto report = dir / "loader";
    auto run = qv::os::capture_output({ .argv = { QV_EXECUTABLE, "--hook", "done", "x" },
        .env = { { "LD_DEBUG", "libs" }, { "LD_DEBUG_OUTPUT", report.string() }, { "TBX_HOOK_ADDR", "127.0.0.1:1" },
            { "TBX_HOOK_TOKEN", "t" }, { "TBX_SID", "s" } } });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code(), 1) << run->err; // nobody listens on port 1
    std::string text;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path());
        text.append((std::istreambuf_iterator<char>(in)), {});
    }
    auto started = started_libraries(text);
    ASSERT_FALSE(started.empty()) << "the loader reported nothing";
    EXPECT_EQ(beyond_the_list(started), "");
}
