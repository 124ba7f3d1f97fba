// File serving's reading of a file address and its Range header: never a crash, nothing served
// without the secret, an answer with a body names a regular file and a part of it that lies
// inside the file, and a range read against any file size lies inside that size.
//
// The input is the address's query, a line feed, and the Range header's value.
#include "desktop/file_serving.hpp"

#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

namespace {
constexpr std::string_view kSecret = "fuzz-secret";

void check_range(std::string_view header, std::uint64_t size)
{
    using qv::desktop::RangeRequest;
    auto r = qv::desktop::parse_range(header, size);
    if (r.kind == RangeRequest::Part && (r.length == 0 || r.first >= size || r.length > size - r.first))
        std::abort(); // a part that is empty or reaches past the end
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto nl = input.find('\n');
    std::string_view query = input.substr(0, nl);
    std::string_view range = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

    static constexpr std::uint64_t kSizes[] = { 0, 1, 2, 1000, 1ull << 63, UINT64_MAX };
    for (auto s : kSizes)
        check_range(range, s);

    auto served = qv::desktop::serve_file(query, range, kSecret);
    if (query.find("token=") == std::string_view::npos && served.status != 403)
        std::abort(); // served without the secret
    if (served.status == 200 || served.status == 206) {
        struct stat st { };
        if (!served.fd || ::fstat(served.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            std::abort();
        auto file_size = static_cast<std::uint64_t>(st.st_size);
        if (served.offset > file_size || served.length > file_size - served.offset)
            std::abort(); // the body reaches past the file's end
        if (served.status == 206 && served.length == 0)
            std::abort();
    } else if (served.fd) {
        std::abort(); // a failure keeps a file open
    }
    return 0;
}
