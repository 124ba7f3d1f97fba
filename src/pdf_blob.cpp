// The PDF text reader's shared library (see pdf_text_piece.cpp), embedded as read-only bytes.
// Its pages are only read when the first PDF is read.
#ifndef QV_PDF_LIBRARY
#error "QV_PDF_LIBRARY names the library file to embed"
#endif

__asm__(".section .rodata.qv_pdf_library,\"a\",@progbits\n"
        ".balign 4096\n"
        ".globl qv_pdf_library_start\n"
        "qv_pdf_library_start:\n"
        ".incbin \"" QV_PDF_LIBRARY "\"\n"
        ".globl qv_pdf_library_end\n"
        "qv_pdf_library_end:\n"
        ".previous\n");
