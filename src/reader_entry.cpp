// The file reader's entry point. The readers of a person's files (pictures, documents, archives)
// are built as a shared library that the executable carries inside itself and loads only in the
// reader mode, so the reader starts without the window layer and the other modes without it.
#include "files/file_reader.hpp"

extern "C" __attribute__((visibility("default"))) int qv_file_reader_main(int sock)
{
    return qv::files::file_reader_main(sock);
}
