// A project's releases and their downloadable files as the platform describes them, read
// strictly from its replies and written back to the pages with every member present.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct Asset {
    std::string filename;
    std::int64_t size = 0; // as the platform reports it; never checked against the download
    std::optional<std::string> sha256; // hexadecimal, in the platform's letter case
    std::optional<std::string> platform; // "linux-x64", "android-arm64", ...
    std::optional<std::string> contentType;
};

struct Release {
    std::string version;
    std::optional<std::string> name;
    std::optional<std::string> notes;
    std::optional<std::string> created_at; // the platform's text, never parsed
    std::vector<Asset> assets;
};

struct LatestResp {
    Release release;
};

struct ReleasesResp {
    std::vector<Release> releases;
};

// Each reads one complete JSON text. Unknown members are skipped; a member given twice, a
// required member missing or a value of the wrong type rejects the whole text. The error says
// why (for diagnostics; commands answer with their own texts).
Result<Asset> read_asset(std::string_view text);
Result<Release> read_release(std::string_view text);
Result<LatestResp> read_latest_resp(std::string_view text);
Result<ReleasesResp> read_releases_resp(std::string_view text);

// All five members in their fixed order, absent values as null.
OrderedJson asset_to_json(const Asset& asset);
OrderedJson release_to_json(const Release& release);

} // namespace qv
