#include "core/result.hpp"

#include <cerrno>
#include <cstring>

namespace qv {

std::string os_error_text(int err)
{
    char buf[256];
    // GNU strerror_r returns the message pointer (possibly a static string).
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

} // namespace qv
