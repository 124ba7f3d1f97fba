#include "files/pdf_reader.hpp"

#include "core/carried_library.hpp"

#include <cstdio>
#include <dlfcn.h>

// The reader's own library, carried as bytes (pdf_blob.cpp beside the program's entry).
extern "C" const char qv_pdf_library_start[];
extern "C" const char qv_pdf_library_end[];

namespace qv::files {

PdfReader pdf_reader()
{
    // Loaded on the first PDF, once, whichever thread asks first: the PDF library and what it
    // pulls in would cost the window's start tens of milliseconds.
    static const PdfReader reader = []() -> PdfReader {
        auto handle = load_carried_library("quorvane-pdf", qv_pdf_library_start, qv_pdf_library_end);
        if (!handle) {
            std::fprintf(stderr, "cannot load the PDF reader: %s\n", handle.error().message.c_str());
            return nullptr;
        }
        auto entry = reinterpret_cast<PdfReader>(::dlsym(*handle, "qv_pdf_text_upto"));
        if (!entry)
            std::fprintf(stderr, "cannot load the PDF reader: qv_pdf_text_upto not found\n");
        return entry;
    }();
    return reader;
}

} // namespace qv::files
