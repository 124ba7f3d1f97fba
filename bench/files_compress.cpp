// Packing a folder of about 300 MB of mixed files (a few large, many medium, many small, in
// nested folders) with files_compress against `zip -0 -r -q` on the same folder.
#include "files/compress.hpp"

#include "file_bench.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write_random(const std::string& path, std::size_t size, std::mt19937_64& rng)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t r = rng();
        std::memcpy(data.data() + i, &r, 8);
    }
    std::ofstream(path, std::ios::binary) << data;
}
}

int main()
{
    qv::bench::ScratchDir scratch("compress");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    std::string src = root + "/Mixed";
    ::mkdir(src.c_str(), 0755);
    std::mt19937_64 rng(7);
    std::uint64_t total = 0;
    for (int i = 0; i < 3; ++i) { // 150 MB in three large files
        write_random(src + "/video" + std::to_string(i) + ".bin", 50u << 20, rng);
        total += 50u << 20;
    }
    for (int d = 0; d < 10; ++d) {
        std::string dir = src + "/folder" + std::to_string(d);
        ::mkdir(dir.c_str(), 0755);
        for (int i = 0; i < 10; ++i) { // 100 MB in 1 MB files
            write_random(dir + "/photo" + std::to_string(i) + ".jpg", 1u << 20, rng);
            total += 1u << 20;
        }
        std::string sub = dir + "/notes";
        ::mkdir(sub.c_str(), 0755);
        for (int i = 0; i < 200; ++i) { // 50 MB in 25 KB files
            write_random(sub + "/note" + std::to_string(i) + ".txt", 25u << 10, rng);
            total += 25u << 10;
        }
    }
    std::string out_ref = root + "/ref.zip", out_dir = root + "/out";
    auto reset = [&] {
        std::string rm = "rm -rf '" + out_ref + "' '" + out_dir + "' && mkdir '" + out_dir + "' && sync";
        (void)std::system(rm.c_str());
    };
    std::string zip = "cd '" + root + "' && zip -0 -r -q '" + out_ref + "' Mixed";
    double ref = qv::bench::best_seconds([&] { (void)std::system(zip.c_str()); }, reset);
    bool ok = true;
    double ours
        = qv::bench::best_seconds([&] { ok = ok && qv::files::compress_items({ src }, out_dir).has_value(); }, reset);
    std::printf("folder %.0f MB; zip -0 -r -q: %.3f s; files_compress: %.3f s%s; ratio %.2f (goal <= 1.0)\n",
        total / 1e6, ref, ours, ok ? "" : " (FAILED)", ours / ref);
    return 0;
}
