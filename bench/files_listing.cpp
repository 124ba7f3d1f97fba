// Listing a folder of 100,000 files (with the sort) against `ls -f` on the same folder.
#include "files/listing.hpp"

#include "file_bench.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main()
{
    qv::bench::ScratchDir scratch("list");
    if (!scratch.ok())
        return 1;
    const std::string& dir = scratch.path();
    for (int i = 0; i < 100000; ++i) {
        std::string p = dir + "/file" + std::to_string(i * 7919 % 100000) + (i % 3 ? ".txt" : ".dat");
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    std::string ls = "ls -f '" + dir + "' > /dev/null";
    double ref = qv::bench::best_seconds([&] { (void)std::system(ls.c_str()); });
    qv::files::ListOptions page_default;
    double ours_default = qv::bench::best_seconds([&] { (void)qv::files::list_folder(dir, page_default); });
    qv::files::ListOptions all;
    all.limit = 100000;
    double ours_all = qv::bench::best_seconds([&] { (void)qv::files::list_folder(dir, all); });
    all.sort = qv::files::SortKey::Type;
    double ours_type = qv::bench::best_seconds([&] { (void)qv::files::list_folder(dir, all); });
    // A reference that reads every entry's attributes as a full listing must.
    std::string find = "find '" + dir + "' -maxdepth 1 -printf '%s %T@ %p\\n' > /dev/null";
    double ref_stat = qv::bench::best_seconds([&] { (void)std::system(find.c_str()); });
    std::printf("ls -f: %.4f s; find -printf (with attributes): %.4f s\n", ref, ref_stat);
    std::printf("files_list, default limit 2000: %.4f s, ratio %.2f\n", ours_default, ours_default / ref);
    std::printf("files_list, all 100000 by name: %.4f s, ratio %.2f (goal <= 1.5)\n", ours_all, ours_all / ref);
    std::printf("files_list, all 100000 by type: %.4f s, ratio %.2f\n", ours_type, ours_type / ref);
    std::printf("files_list, all 100000 by name against find -printf: ratio %.2f\n", ours_all / ref_stat);
    return 0;
}
