// The fuzz targets link the PDF reader's code directly instead of loading its library.
#include "files/pdf_reader.hpp"

extern "C" char* qv_pdf_text_upto(const char* path, std::size_t enough, std::size_t* size);

namespace qv::files {

PdfReader pdf_reader() { return &qv_pdf_text_upto; }

} // namespace qv::files
