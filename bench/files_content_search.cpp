// Content search through a tree of text files against `grep -ril` on the same tree.
#include "files/search.hpp"

#include "file_bench.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    qv::bench::ScratchDir scratch("content");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    std::mt19937 rng(7);
    const char* words[]
        = { "lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur ", "adipiscing ", "elit.\n", "Sed ", "do " };
    std::string body;
    while (body.size() < 48 * 1024)
        body += words[rng() % 10];
    // 40 folders of 50 files of 48 KiB (about 94 MiB); one file in a hundred holds the word.
    int files = 0;
    for (int d = 0; d < 40; ++d) {
        std::string dir = root + "/notes" + std::to_string(d);
        ::mkdir(dir.c_str(), 0755);
        for (int f = 0; f < 50; ++f, ++files) {
            std::ofstream out(dir + "/note" + std::to_string(f) + (f % 2 ? ".txt" : ".md"));
            std::string text = body;
            if (files % 100 == 7)
                text.replace(text.size() / 2, 13, " QuasarNeedle");
            out << text;
        }
    }
    std::string grep = "grep -ril 'quasarneedle' '" + root + "' > /dev/null";
    double ref = qv::bench::best_seconds([&] { (void)std::system(grep.c_str()); });
    std::size_t hits = 0;
    double ours
        = qv::bench::best_seconds([&] { hits = qv::files::search_walk(root, "quasarNEEDLE", 1000000)->size(); });
    std::printf("grep -ril: %.4f s; files_search: %.4f s (%zu hits in %d files); ratio %.2f (goal <= 1.5)\n", ref, ours,
        hits, files, ours / ref);
    return 0;
}
