// Breadth-first search below a folder, by name and by the text of documents.
#pragma once

#include "core/result.hpp"
#include "files/file_entry.hpp"

#include <string>
#include <vector>

namespace qv::files {

inline constexpr std::uint64_t kSearchMaxFolders = 40000;
inline constexpr std::uint64_t kSearchMaxContentBytes = 8u << 20;

enum class ContentKind { None, Plain, Pdf, Office };
ContentKind content_kind(std::string_view name);

Result<std::vector<FileEntry>> search_walk(const std::string& dir, const std::string& query, std::uint32_t max_results);

} // namespace qv::files
