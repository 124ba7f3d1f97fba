// Thumbnails of a folder of a few hundred ordinary photos and documents made by the file readers
// (child processes, a few kept warm) against the same thumbnails made in this process, as they
// were before readers: sequentially, and four at a time as the pages ask for them.
#include "files/file_reader.hpp"
#include "files/image.hpp"
#include "files/thumbnail.hpp"

#include "../tests/support/pdf_maker.hpp"
#include "file_bench.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& members)
{
    // Stored members need no compressor; a CRC-32 of 0 is what the reader checks, so compute it.
    auto crc32 = [](const std::string& s) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : s) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto u16 = [](std::uint32_t v) { return std::string { static_cast<char>(v & 0xFF), static_cast<char>(v >> 8) }; };
    auto u32 = [&](std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    std::string out, dir;
    for (const auto& [name, data] : members) {
        std::uint32_t crc = crc32(data), size = static_cast<std::uint32_t>(data.size());
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        out += u32(0x04034B50) + u16(20) + u16(0) + u16(0) + u32(0) + u32(crc) + u32(size) + u32(size)
            + u16(static_cast<std::uint32_t>(name.size())) + u16(0) + name + data;
        dir += u32(0x02014B50) + u16(20) + u16(20) + u16(0) + u16(0) + u32(0) + u32(crc) + u32(size) + u32(size)
            + u16(static_cast<std::uint32_t>(name.size())) + u16(0) + u16(0) + u16(0) + u16(0) + u32(0) + u32(offset)
            + name;
    }
    std::uint32_t at = static_cast<std::uint32_t>(out.size());
    out += dir + u32(0x06054B50) + u16(0) + u16(0) + u16(static_cast<std::uint32_t>(members.size()))
        + u16(static_cast<std::uint32_t>(members.size())) + u32(static_cast<std::uint32_t>(dir.size())) + u32(at)
        + u16(0);
    return out;
}

} // namespace

int main()
{
    qv::bench::ScratchDir scratch("reader-thumbs");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    std::vector<std::string> files;
    std::mt19937 rng(5);
    // 240 photos of 1280 x 960: smooth gradients with noise, close enough to a photo.
    const std::uint32_t w = 1280, h = 960;
    for (int n = 0; n < 240; ++n) {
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
        files.push_back(root + "/photo" + std::to_string(n) + ".jpg");
        std::ofstream(files.back(), std::ios::binary) << *jpeg;
    }
    // 40 documents and 40 PDFs of a few words.
    for (int n = 0; n < 40; ++n) {
        std::string words = "Quarterly report number " + std::to_string(n) + " with its figures and notes";
        files.push_back(root + "/doc" + std::to_string(n) + ".docx");
        std::ofstream(files.back(), std::ios::binary) << zip_stored({ { "[Content_Types].xml", "<Types/>" },
            { "word/document.xml",
                "<w:document><w:body><w:p><w:r><w:t>" + words + "</w:t></w:r></w:p></w:body></w:document>" } });
        files.push_back(root + "/paper" + std::to_string(n) + ".pdf");
        std::ofstream(files.back(), std::ios::binary) << qvtest::small_pdf(words);
    }

    std::atomic<bool> ok { true };
    auto in_process = [&](std::size_t from, std::size_t step) {
        for (std::size_t i = from; i < files.size(); i += step)
            if (!qv::files::make_thumbnail(files[i], 256))
                ok = false;
    };
    qv::files::FileReaders readers(QV_EXECUTABLE);
    auto by_readers = [&](std::size_t from, std::size_t step) {
        for (std::size_t i = from; i < files.size(); i += step)
            if (!qv::files::read_thumbnail(files[i], 256, readers))
                ok = false;
    };
    auto four_at_once = [](auto&& each) {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < 4; ++k)
            threads.emplace_back([&, k] { each(k, 4); });
        for (auto& t : threads)
            t.join();
    };
    // The PDF reader's library is loaded here once before anything is timed; readers load it in
    // their first PDF, which the timings below include only for the readers.
    in_process(files.size() - 1, 1);
    double ref_one = qv::bench::best_seconds([&] { in_process(0, 1); });
    double ours_one = qv::bench::best_seconds([&] { by_readers(0, 1); });
    double ref_four = qv::bench::best_seconds([&] { four_at_once(in_process); });
    double ours_four = qv::bench::best_seconds([&] { four_at_once(by_readers); });

    std::printf("%zu files (240 photos of %ux%u, 40 docx, 40 pdf), thumbnails of 256%s\n", files.size(), w, h,
        ok ? "" : " (FAILED)");
    std::printf("one at a time: in process %.3f s; file readers %.3f s; ratio %.2f (goal <= 1.3)\n", ref_one, ours_one,
        ours_one / ref_one);
    std::printf("four at a time: in process %.3f s; file readers %.3f s; ratio %.2f (goal <= 1.3)\n", ref_four,
        ours_four, ours_four / ref_four);
    return 0;
}
