// Name search over a tree of 200,000 entries against `find -iname` on the same tree.
#include "files/search.hpp"

#include "file_bench.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    qv::bench::ScratchDir scratch("search");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    // 400 folders in two levels, 499 files each: 200,000 entries. Extensions without
    // content search keep this a pure name search.
    int entries = 0;
    for (int a = 0; a < 20; ++a) {
        std::string da = root + "/Group" + std::to_string(a);
        ::mkdir(da.c_str(), 0755);
        ++entries;
        for (int b = 0; b < 20; ++b) {
            std::string db = da + "/part_" + std::to_string(b);
            ::mkdir(db.c_str(), 0755);
            ++entries;
            for (int f = 0; f < 499 && entries < 200000; ++f, ++entries) {
                std::string p = db + "/Item_" + std::to_string(a * 10000 + b * 500 + f) + ".bin";
                int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
    std::string find = "find '" + root + "' -iname '*item_1234*' > /dev/null";
    double ref = qv::bench::best_seconds([&] { (void)std::system(find.c_str()); });
    std::size_t hits = 0;
    double ours = qv::bench::best_seconds([&] { hits = qv::files::search_walk(root, "ITEM_1234", 1000000)->size(); });
    std::printf("find -iname: %.4f s; files_search: %.4f s (%zu hits over %d entries); ratio %.2f (goal <= 1.2)\n", ref,
        ours, hits, entries, ours / ref);
    return 0;
}
