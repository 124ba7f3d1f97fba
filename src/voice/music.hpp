// The local music library: places, one-level listings, a bounded recursive scan that never
// follows links, and whole-track reads for the page's player.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::voice {

inline constexpr std::array<std::string_view, 14> kAudioExtensions
    = { "mp3", "m4a", "m4b", "aac", "flac", "wav", "ogg", "oga", "opus", "weba", "webm", "wma", "aiff", "aif" };

struct MusicLimits {
    std::size_t max_listing_entries = 2000;
    std::uint32_t default_scan_limit = 4000;
    std::uint32_t max_scan_limit = 20000;
    int max_scan_depth = 5; // sub-folders of folders at this depth or above are read
    std::uint64_t max_track_bytes = 314572800; // 300 MiB
};
// Tests shrink the track size limit rather than write 300 MiB files.
MusicLimits& music_limits();

struct AudioEntry {
    std::string name;
    std::string path;
    bool dir = false;
    std::uint64_t size = 0;
};

struct AudioListing {
    std::string dir;
    std::optional<std::string> parent;
    std::vector<AudioEntry> folders;
    std::vector<AudioEntry> tracks;
    bool truncated = false;
};

struct ScanResult {
    std::vector<AudioEntry> tracks;
    bool truncated = false;
};

bool is_audio_file(std::string_view path);
// The folder text joined with a name: a '/' is inserted unless the text already ends in one.
std::string join_path_text(std::string_view folder, std::string_view name);
// The containing folder's text, or nullopt for a root or a bare relative name.
std::optional<std::string> parent_text(std::string_view dir);
// Stable sort by the full Unicode lower-case form of the names.
void sort_by_name(std::vector<AudioEntry>& entries);

// {label, path} pairs: the home folder's Music, Downloads, Desktop and Videos, the home folder,
// then the file system's root; only existing folders, each path once.
OrderedJson audio_places();
Result<AudioListing> list_audio_folder(const std::string& dir);
Result<ScanResult> scan_audio_tree(const std::string& dir, std::optional<std::uint32_t> limit);
// The track's bytes in one buffer of the file's size, read straight into it, so they can be
// handed on without a copy.
Result<std::vector<std::uint8_t>> read_audio_file(const std::string& path);

OrderedJson to_json(const AudioEntry& e);
OrderedJson to_json(const AudioListing& l);
OrderedJson to_json(const ScanResult& s);

} // namespace qv::voice
