// The window layer's shared library, embedded in the executable as read-only bytes (see
// window_loader.cpp). Its pages are only read when the window mode loads it.
#ifndef QV_WINDOW_LIBRARY
#error "QV_WINDOW_LIBRARY names the library file to embed"
#endif

__asm__(".section .rodata.qv_window_library,\"a\",@progbits\n"
        ".balign 4096\n"
        ".globl qv_window_library_start\n"
        "qv_window_library_start:\n"
        ".incbin \"" QV_WINDOW_LIBRARY "\"\n"
        ".globl qv_window_library_end\n"
        "qv_window_library_end:\n"
        ".previous\n");
