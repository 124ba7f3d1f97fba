// The ZIP reader and extraction into a scratch folder: never a crash, and nothing is ever
// written outside the new folder (the scratch folder holds only it afterwards).
#include "files/extract.hpp"
#include "files/path_ops.hpp"

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
std::string scratch()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/qv-fuzz-zip-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d)
            std::abort();
        return std::string(d);
    }();
    return dir;
}

int entries(const std::string& dir)
{
    DIR* d = ::opendir(dir.c_str());
    int n = 0;
    while (auto* e = ::readdir(d))
        n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
    ::closedir(d);
    return n;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string dir = scratch();
    std::string zip = dir + ".zip";
    int fd = ::open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    qv::files::ExtractLimits limits { .max_total = 64u << 20, .max_ratio = 2000 };
    auto r = qv::files::extract_zip(zip, dir, limits);
    int n = entries(dir);
    if (r ? n != 1 : n != 0)
        std::abort(); // a member landed outside the new folder, or a failure left something
    if (r)
        (void)qv::files::remove_tree(*r);
    return 0;
}
