// The PDF text reader as a shared library of its own, behind one C entry point. The executable
// carries it (inside the window layer, see files/doc_text.cpp) and loads it on the first PDF it
// reads, so the PDF library and its dependencies stay out of the window's start.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The text of every page, each followed by a newline, up to the page that brings it to `enough`
// bytes, in a buffer from malloc (the caller frees it) with its size in *size; null when the file
// cannot be read or is locked. A reader that wants a few words stops there: a document may hold
// more pages, and pages more glyphs, than anyone reads.
extern "C" __attribute__((visibility("default"))) char* qv_pdf_text_upto(
    const char* path, std::size_t enough, std::size_t* size)
{
    // The library reports every damaged object on the standard error; a damaged file is only
    // one that gives less text.
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    // The library opens the file by name and would wait on a named pipe put in the place of the
    // file the caller looked at. So the file is opened here without waiting, must be a regular
    // file, and the library reads that very file through its descriptor's name.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    try {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(opened));
        if (!doc || doc->is_locked())
            return nullptr;
        std::string out;
        for (int i = 0; i < doc->pages() && out.size() < enough; ++i) {
            std::unique_ptr<poppler::page> page(doc->create_page(i));
            if (!page)
                continue;
            auto bytes = page->text().to_utf8();
            out.append(bytes.begin(), bytes.end());
            out += '\n';
        }
        char* copy = static_cast<char*>(std::malloc(out.size() + 1));
        if (!copy)
            return nullptr;
        std::memcpy(copy, out.data(), out.size());
        copy[out.size()] = '\0';
        *size = out.size();
        return copy;
    } catch (...) {
        return nullptr;
    }
}
