#pragma once

#include <cstddef>

namespace qv::files {

// The PDF text reader: the text of every page, each followed by a newline, up to the page that
// brings it to `enough` bytes, in a buffer from malloc that the caller frees, with its size in
// *size; null when the file cannot be read or is locked.
using PdfReader = char* (*)(const char* path, std::size_t enough, std::size_t* size);

// The reader, or null when it cannot be loaded (said once on the standard error).
PdfReader pdf_reader();

} // namespace qv::files
