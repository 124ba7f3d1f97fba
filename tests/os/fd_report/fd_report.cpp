// Stand-in child for the descriptor tests: writes the descriptors it was started with, as one
// line of numbers in ascending order ("0 1 2"), to the file named by QV_FD_REPORT_TO (written
// beside it and renamed into place, so a reader never sees half of it), or to standard output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

int main()
{
    std::vector<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return 2;
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = std::atoi(e->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    std::string line;
    for (int fd : fds)
        line += (line.empty() ? "" : " ") + std::to_string(fd);
    line += "\n";

    const char* to = std::getenv("QV_FD_REPORT_TO");
    if (!to) {
        std::fputs(line.c_str(), stdout);
        return 0;
    }
    std::string part = std::string(to) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f)
        return 2;
    std::fputs(line.c_str(), f);
    std::fclose(f);
    return std::rename(part.c_str(), to) == 0 ? 0 : 2;
}
