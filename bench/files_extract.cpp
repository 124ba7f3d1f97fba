// Extracting a deflated archive of about 200 MB against `unzip` on the same archive.
#include "files/extract.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
double seconds_of(auto&& fn, auto&& reset, int runs = 3)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        reset();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
}

int main()
{
    char templ[] = "/tmp/qv-bench-extract-XXXXXX";
    if (!::mkdtemp(templ))
        return 1;
    std::string root = templ;
    std::string src = root + "/data";
    ::mkdir(src.c_str(), 0755);
    // 64 files of 4 MiB drawn from 64 letters (plus some runs) deflate to about three quarters.
    std::mt19937_64 rng(11);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int f = 0; f < 64; ++f) {
        std::string text(4 << 20, ' ');
        for (std::size_t i = 0; i < text.size();) {
            std::uint64_t r = rng();
            if ((r & 0xFF) < 8) {
                std::size_t run = std::min<std::size_t>((r >> 8) & 63, text.size() - i);
                i += run; // a run of spaces
                continue;
            }
            for (int k = 0; k < 8 && i < text.size(); ++k, r >>= 6)
                text[i++] = alphabet[r & 63];
        }
        std::ofstream(src + "/part" + std::to_string(f) + ".txt", std::ios::binary) << text;
    }
    std::string zip = "cd '" + src + "' && zip -q -r ../archive.zip .";
    if (std::system(zip.c_str()) != 0)
        return 1;
    struct stat st;
    ::stat((root + "/archive.zip").c_str(), &st);
    std::string out_ref = root + "/out-unzip", out_ours = root + "/out-ours";
    auto reset = [&] {
        std::string rm = "rm -rf '" + out_ref + "' '" + out_ours + "' && mkdir '" + out_ours + "' && sync";
        (void)std::system(rm.c_str());
    };
    std::string unzip = "unzip -q -o '" + root + "/archive.zip' -d '" + out_ref + "'";
    double ref = seconds_of([&] { (void)std::system(unzip.c_str()); }, reset);
    bool ok = true;
    double ours
        = seconds_of([&] { ok = ok && qv::files::extract_zip(root + "/archive.zip", out_ours).has_value(); }, reset);
    std::printf("archive %.0f MB; unzip: %.3f s; files_extract_zip: %.3f s%s; ratio %.2f (goal <= 1.2)\n",
        st.st_size / 1e6, ref, ours, ok ? "" : " (FAILED)", ours / ref);
    std::string rm = "rm -rf '" + root + "'";
    return std::system(rm.c_str());
}
