// The file reader's shared library (see reader_entry.cpp), embedded as read-only bytes. Its pages
// are only read when a reader starts.
#ifndef QV_READER_LIBRARY
#error "QV_READER_LIBRARY names the library file to embed"
#endif

__asm__(".section .rodata.qv_reader_library,\"a\",@progbits\n"
        ".balign 4096\n"
        ".globl qv_reader_library_start\n"
        "qv_reader_library_start:\n"
        ".incbin \"" QV_READER_LIBRARY "\"\n"
        ".globl qv_reader_library_end\n"
        "qv_reader_library_end:\n"
        ".previous\n");
