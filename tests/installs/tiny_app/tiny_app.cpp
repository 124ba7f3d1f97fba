// A tiny real program that the installs tests install and launch. It takes no arguments and
// works in the folder it is started in: it writes "ran-<pid>" there holding its process group
// and working folder, starts one child that does the same as "child-<pid>", and both run until
// a file named "quit" appears (or a minute has passed).
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

void note(const char* prefix)
{
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        return;
    std::string name = std::string(prefix) + std::to_string(getpid());
    std::string tmp = name + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
        std::fprintf(f, "%d %s", static_cast<int>(getpgrp()), cwd);
        std::fclose(f);
        std::rename(tmp.c_str(), name.c_str());
    }
}

void wait_for_quit()
{
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    struct stat st;
    while (std::chrono::steady_clock::now() < until && stat("quit", &st) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

int main()
{
    pid_t child = fork();
    if (child == 0) {
        note("child-");
        wait_for_quit();
        _exit(0);
    }
    note("ran-");
    wait_for_quit();
    if (child > 0)
        waitpid(child, nullptr, 0);
    return 0;
}
