// The `--loaded` mode of the benchmarks: a second copy of the benchmark doing the same work
// beside the measurement, so a busy machine is measured on purpose rather than by chance.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench_load {

// Starts `argv0 --load <fd>` and waits until it writes '1' to that descriptor (its work has
// begun); its pid, or -1 when it could not start.
inline pid_t start_load_copy(const char* argv0)
{
    int p[2];
    if (::pipe(p) != 0)
        return -1;
    pid_t load = ::fork();
    if (load < 0)
        return -1;
    if (load == 0) {
        ::close(p[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the measurement
        std::string fd = std::to_string(p[1]);
        ::execl("/proc/self/exe", argv0, "--load", fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(p[1]);
    char c = 0;
    bool started = ::read(p[0], &c, 1) == 1 && c == '1';
    ::close(p[0]);
    if (!started) {
        ::kill(load, SIGTERM);
        ::waitpid(load, nullptr, 0);
        std::fprintf(stderr, "the load copy did not start\n");
        return -1;
    }
    return load;
}

inline void stop_load_copy(pid_t& load)
{
    if (load > 0) {
        ::kill(load, SIGTERM);
        ::waitpid(load, nullptr, 0);
        load = -1;
    }
}

} // namespace bench_load
