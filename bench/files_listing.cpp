// Listing a folder of 100,000 files (with the sort) against `ls -f` on the same folder.
#include "files/listing.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
double seconds_of(auto&& fn, int runs = 3)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
}

int main()
{
    char templ[] = "/tmp/qv-bench-list-XXXXXX";
    if (!::mkdtemp(templ))
        return 1;
    std::string dir = templ;
    for (int i = 0; i < 100000; ++i) {
        std::string p = dir + "/file" + std::to_string(i * 7919 % 100000) + (i % 3 ? ".txt" : ".dat");
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    std::string ls = "ls -f '" + dir + "' > /dev/null";
    double ref = seconds_of([&] { (void)std::system(ls.c_str()); });
    qv::files::ListOptions page_default;
    double ours_default = seconds_of([&] { (void)qv::files::list_folder(dir, page_default); });
    qv::files::ListOptions all;
    all.limit = 100000;
    double ours_all = seconds_of([&] { (void)qv::files::list_folder(dir, all); });
    all.sort = qv::files::SortKey::Type;
    double ours_type = seconds_of([&] { (void)qv::files::list_folder(dir, all); });
    // A reference that reads every entry's attributes as a full listing must.
    std::string find = "find '" + dir + "' -maxdepth 1 -printf '%s %T@ %p\\n' > /dev/null";
    double ref_stat = seconds_of([&] { (void)std::system(find.c_str()); });
    std::printf("ls -f: %.4f s; find -printf (with attributes): %.4f s\n", ref, ref_stat);
    std::printf("files_list, default limit 2000: %.4f s, ratio %.2f\n", ours_default, ours_default / ref);
    std::printf("files_list, all 100000 by name: %.4f s, ratio %.2f (goal <= 1.5)\n", ours_all, ours_all / ref);
    std::printf("files_list, all 100000 by type: %.4f s, ratio %.2f\n", ours_type, ours_type / ref);
    std::printf("files_list, all 100000 by name against find -printf: ratio %.2f\n", ours_all / ref_stat);
    std::string rm = "rm -rf '" + dir + "'";
    return std::system(rm.c_str());
}
