// Scanning a music folder of 2,000 tagged tracks against a bare TagLib loop that opens each of
// the same files and reads its tags.
#include "voice/music.hpp"

#include "file_bench.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <vector>

namespace {
std::string wav_bytes(std::size_t samples)
{
    auto le32 = [](std::uint32_t v) { return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; };
    auto le16 = [](std::uint16_t v) { return std::string { char(v), char(v >> 8) }; };
    std::string data(samples * 2, '\0');
    return "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
        + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(static_cast<std::uint32_t>(data.size())) + data;
}
}

int main()
{
    qv::bench::ScratchDir scratch("music");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    const std::string wav = wav_bytes(4000);
    std::vector<std::string> files;
    // 40 artists with 5 albums of 10 tracks each: 2,000 tagged tracks three levels deep.
    for (int artist = 0; artist < 40; ++artist)
        for (int album = 0; album < 5; ++album) {
            std::string dir = root + "/Artist " + std::to_string(artist) + "/Album " + std::to_string(album);
            std::string mk = "mkdir -p '" + dir + "'";
            if (std::system(mk.c_str()) != 0)
                return 1;
            for (int track = 0; track < 10; ++track) {
                std::string path = dir + "/Track " + std::to_string(track) + ".wav";
                std::ofstream(path, std::ios::binary) << wav;
                TagLib::FileRef f(path.c_str());
                if (f.isNull())
                    return 1;
                f.tag()->setTitle("Track " + std::to_string(track));
                f.tag()->setArtist("Artist " + std::to_string(artist));
                f.tag()->setAlbum("Album " + std::to_string(album));
                f.save();
                files.push_back(path);
            }
        }

    std::size_t tag_chars = 0;
    double ref = qv::bench::best_seconds(
        [&] {
            for (const auto& path : files) {
                TagLib::FileRef f(path.c_str(), false);
                if (!f.isNull() && f.tag())
                    tag_chars += f.tag()->title().size();
            }
        },
        5);
    std::size_t found = 0;
    double ours = qv::bench::best_seconds(
        [&] {
            auto scan = qv::voice::scan_audio_tree(root, 4000);
            found = scan ? scan->tracks.size() : 0;
        },
        5);
    std::printf("bare TagLib loop over %zu tagged files: %.4f s\n", files.size(), ref);
    std::printf("audio_scan of the folder (%zu tracks): %.4f s, ratio %.2f (goal <= 1.2)\n", found, ours, ours / ref);
    return found != files.size() || tag_chars == 0;
}
