// Thumbnails of 500 photos (JPEG, 1600 x 1200) with make_thumbnail against ImageMagick's
// `convert -thumbnail` over the same files, both at 256 pixels.
#include "files/image.hpp"
#include "files/thumbnail.hpp"

#include "file_bench.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    qv::bench::ScratchDir scratch("thumbs");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    const int count = 500;
    const std::uint32_t w = 1600, h = 1200;
    std::mt19937 rng(3);
    // Smooth gradients with noise, close enough to a photo for the decoder's work.
    for (int n = 0; n < count; ++n) {
        qv::files::RgbImage img { w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3) };
        int phase = static_cast<int>(rng() % 255);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
                int noise = static_cast<int>(rng() % 24);
                p[0] = static_cast<std::uint8_t>((x * 255 / w + phase + noise) % 256);
                p[1] = static_cast<std::uint8_t>((y * 255 / h + noise) % 256);
                p[2] = static_cast<std::uint8_t>((128 + 100 * std::sin((x + y + phase) / 90.0)) + noise / 2);
            }
        auto jpeg = qv::files::encode_jpeg_q75(img);
        if (!jpeg)
            return 1;
        std::ofstream(root + "/photo" + std::to_string(n) + ".jpg", std::ios::binary) << *jpeg;
    }
    (void)std::system(("mkdir '" + root + "/ref' && sync").c_str());

    auto t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
        std::string cmd = "convert '" + root + "/photo" + std::to_string(n) + ".jpg' -thumbnail 256x256 '" + root
            + "/ref/t" + std::to_string(n) + ".jpg'";
        if (std::system(cmd.c_str()) != 0) {
            std::printf("convert failed\n");
            return 1;
        }
    }
    double ref = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    bool ok = true;
    t0 = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n)
        ok = ok && qv::files::make_thumbnail(root + "/photo" + std::to_string(n) + ".jpg", 256).has_value();
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("%d photos of %ux%u; convert -thumbnail: %.3f s; files_thumbnail: %.3f s%s; ratio %.2f (goal <= 0.5)\n",
        count, w, h, ref, ours, ok ? "" : " (FAILED)", ours / ref);
    return 0;
}
