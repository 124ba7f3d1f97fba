// Part of every test program: a test never runs with a person's own home, data folders or
// keyring. Started directly rather than through ctest, the program starts itself again through
// scripts/isolated.sh, which gives it throw-away ones.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

bool isolated()
{
    const char* root = std::getenv("QV_TEST_ROOT");
    const char* home = std::getenv("HOME");
    if (!root || !*root || !home)
        return false;
    std::string_view r(root), h(home);
    return h.size() > r.size() && h.substr(0, r.size()) == r && h[r.size()] == '/';
}

struct Isolation {
    Isolation()
    {
        if (isolated())
            return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (std::size_t start = 0; start < line.size();) {
            auto end = line.find('\0', start);
            if (end == std::string::npos)
                end = line.size();
            args.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        char exe[4096];
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0 || args.empty()) {
            std::fprintf(stderr, "run this test through scripts/isolated.sh (ctest does)\n");
            std::_Exit(2);
        }
        exe[n] = 0;
        std::string script = std::string(QV_SOURCE_DIR) + "/scripts/isolated.sh";
        std::vector<char*> argv { script.data(), exe };
        for (std::size_t i = 1; i < args.size(); ++i)
            argv.push_back(args[i].data());
        argv.push_back(nullptr);
        ::execv(script.c_str(), argv.data());
        std::fprintf(stderr, "cannot start %s: %s; run this test through it (ctest does)\n", script.c_str(),
            std::strerror(errno));
        std::_Exit(2);
    }
} const isolation;

} // namespace
