// Saving new files into local folders: dropped bytes and files picked in a dialog. Nothing is
// ever replaced: an existing name gets a numbered variant.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

// Largest file copied in by files_upload.
inline constexpr std::uint64_t kUploadMaxBytes = 8589934592ull; // 8 GiB
// Largest file taken by files_drop_upload. Its bytes arrive as a JSON array of numbers, which
// costs the page and the back end many times the file's size, so a drop is kept small; larger
// files go through files_upload, which reads them from disk.
inline constexpr std::uint64_t kDropUploadMaxBytes = 16ull << 20; // 16 MiB

// The last component of a name sent by the page, split at both "/" and "\"; none when it is
// empty, "." or "..".
std::optional<std::string> upload_file_name(std::string_view name);

// Writes bytes as a new file in folder under the last component of name (or a free numbered
// variant of it) and answers the path written.
Result<std::string> save_into_folder(const std::string& folder, std::string_view name, std::string_view bytes);

// "{name} is too big to drop in this way ({MB} MB)" when the drop is refused.
Result<void> check_drop_size(const std::string& name, std::uint64_t size);

struct UploadOutcome {
    std::vector<std::string> saved;
    std::vector<std::string> skipped;
};
// Copies the picked files into dir in order; per-file refusals go to skipped.
Result<UploadOutcome> upload_files(const std::string& dir, const std::vector<std::string>& picked);
OrderedJson to_json(const UploadOutcome& o);

} // namespace qv::files
