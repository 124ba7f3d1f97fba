// Breadth-first search below a folder, by name and by the text of documents.
#pragma once

#include "core/result.hpp"
#include "files/file_entry.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace qv::files {

inline constexpr std::uint64_t kSearchMaxFolders = 40000;
inline constexpr std::uint64_t kSearchMaxContentBytes = 8u << 20;
// The text of a PDF is looked at up to the page that brings it to this many bytes.
inline constexpr std::size_t kSearchMaxDocumentText = 64u << 20;

enum class ContentKind { None, Plain, Pdf, Office };
ContentKind content_kind(std::string_view name);

class FileReaders;

// The text of documents (PDF, Office) is read by `readers` when given, here otherwise; a
// document a reader could not read is passed over. Once `cancel` is set, the walk ends with what
// it found so far and the read under way is given up.
Result<std::vector<FileEntry>> search_walk(const std::string& dir, const std::string& query, std::uint32_t max_results,
    FileReaders* readers = nullptr, const std::atomic<bool>* cancel = nullptr);

// Whether the text of the document at path, of the kind given, holds the lower-cased query.
bool document_contains(const std::string& path, ContentKind kind, const std::string& lowered_query);

} // namespace qv::files
