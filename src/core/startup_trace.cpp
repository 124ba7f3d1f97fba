#include "core/startup_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace qv {

void startup_mark(std::string_view name, std::string_view detail)
{
    static const char* const file = std::getenv("QUORVANE_STARTUP_TRACE");
    if (!file || !*file)
        return;
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char when[32];
    std::snprintf(
        when, sizeof when, " %.3f", static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6);
    std::string line(name);
    line += when;
    if (!detail.empty())
        line.append(" ").append(detail);
    line += '\n';
    // One write per line, appended: marks from several threads never interleave.
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace qv
