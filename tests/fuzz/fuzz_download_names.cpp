// The file names a download takes from outside (a Content-Disposition value, a name a page or
// the platform gives) and the temporary name beside it: never a crash, and never a name that
// can leave the folder it is joined to.
#include "transfers/names.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace qv::transfers;
    if (auto name = content_disposition_filename(text)) {
        if (name->empty() || name->size() > 200 || name->front() == '.'
            || name->find_first_of("/\\:") != std::string::npos || name->find("..") != std::string::npos)
            std::abort(); // not a plain file name
        if (is_visible_ascii(text) && !is_visible_ascii(*name))
            std::abort(); // a header that reads as text gives a name that does too
    }
    if (auto name = plain_file_name(text)) {
        if (name->empty() || *name == "." || *name == ".."
            || name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            std::abort();
    }
    std::string part = part_name(text);
    auto slash = text.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
    if (!part.ends_with(".part") || !std::string_view(part).starts_with(folder))
        std::abort(); // the temporary name lies beside the file, in the same folder
    (void)last_piece(text);
    return 0;
}
