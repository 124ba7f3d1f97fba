// The terminal host and the hook client run without the window libraries: they start often (the
// hook client on every agent event) and live long (the host), so GTK and WebKit must stay out, and
// so must the crypto library (opened only by the first hash).
#include "host_fixture.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

using namespace qv::test;

namespace {

constexpr std::array kWindowLibraries { "libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libnotify",
    "libcrypto" };

std::string window_libraries_in(const std::string& text)
{
    std::string found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        for (const char* lib : kWindowLibraries) {
            if (line.find(lib) != std::string::npos)
                found += line + "\n";
        }
    }
    return found;
}

} // namespace

TEST(WindowFree, RunningTerminalHostMapsNoWindowLibrary)
{
    Host h;
    std::ifstream in("/proc/" + std::to_string(h.pid()) + "/maps");
    std::string maps((std::istreambuf_iterator<char>(in)), {});
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps file was not read";
    EXPECT_EQ(window_libraries_in(maps), "");
}

TEST(WindowFree, ExecutableNeedsNoWindowLibrary)
{
    // What ldd lists is everything the hook client and the terminal host can load at start.
    FILE* p = ::popen(("ldd " + std::string(QV_EXECUTABLE)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << out;
    ASSERT_NE(out.find("libc.so"), std::string::npos) << out;
    EXPECT_EQ(window_libraries_in(out), "");
}
