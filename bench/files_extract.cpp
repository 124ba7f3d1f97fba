// Extracting a deflated archive of about 200 MB against `unzip` on the same archive: wall time
// and CPU time (user + system) of both, best of three runs each.
//
//   bench_files_extract           measures on a quiet machine
//   bench_files_extract --loaded  first starts another copy of itself that extracts its own
//                                 archive over and over (with both tools), then measures
#include "files/extract.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Times {
    double wall = 1e9;
    double cpu = 1e9;
};

double cpu_of(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int run_quietly(const std::string& cmd) { return std::system(cmd.c_str()); }

// Runs unzip as a child of its own, so that its CPU time is exactly its own.
bool run_unzip(const std::string& zip, const std::string& out, Times* t)
{
    double t0 = now_s();
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::execlp("unzip", "unzip", "-q", "-o", zip.c_str(), "-d", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage u {};
    while (::wait4(pid, &status, 0, &u) < 0)
        if (errno != EINTR)
            return false;
    if (t) {
        t->wall = std::min(t->wall, now_s() - t0);
        t->cpu = std::min(t->cpu, cpu_of(u));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_ours(const std::string& zip, const std::string& out, Times* t)
{
    rusage u0 {}, u1 {};
    ::getrusage(RUSAGE_SELF, &u0);
    double t0 = now_s();
    bool ok = qv::files::extract_zip(zip, out).has_value();
    double wall = now_s() - t0;
    ::getrusage(RUSAGE_SELF, &u1);
    if (t) {
        t->wall = std::min(t->wall, wall);
        t->cpu = std::min(t->cpu, cpu_of(u1) - cpu_of(u0));
    }
    return ok;
}

// Builds the archive in a new folder; answers the folder (empty on failure).
std::string make_archive()
{
    char templ[] = "/tmp/qv-bench-extract-XXXXXX";
    if (!::mkdtemp(templ))
        return {};
    std::string root = templ;
    std::string src = root + "/data";
    ::mkdir(src.c_str(), 0755);
    // 64 files of 4 MiB drawn from 64 letters (plus some runs) deflate to about three quarters.
    std::mt19937_64 rng(11);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int f = 0; f < 64; ++f) {
        std::string text(4 << 20, ' ');
        for (std::size_t i = 0; i < text.size();) {
            std::uint64_t r = rng();
            if ((r & 0xFF) < 8) {
                std::size_t run = std::min<std::size_t>((r >> 8) & 63, text.size() - i);
                i += run; // a run of spaces
                continue;
            }
            for (int k = 0; k < 8 && i < text.size(); ++k, r >>= 6)
                text[i++] = alphabet[r & 63];
        }
        std::ofstream(src + "/part" + std::to_string(f) + ".txt", std::ios::binary) << text;
    }
    if (run_quietly("cd '" + src + "' && zip -q -r ../archive.zip . && rm -rf '" + src + "'") != 0) {
        run_quietly("rm -rf '" + root + "'");
        return {};
    }
    return root;
}

volatile std::sig_atomic_t g_stop = 0;

// The load: the same work as the measurement, over and over, until told to stop.
int load_loop(int ready_fd)
{
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::string root = make_archive();
    char c = root.empty() ? '0' : '1';
    (void)!::write(ready_fd, &c, 1);
    ::close(ready_fd);
    if (root.empty())
        return 1;
    std::string zip = root + "/archive.zip";
    for (int i = 0; !g_stop; ++i) {
        std::string out = root + "/out";
        ::mkdir(out.c_str(), 0755);
        if (i % 2)
            run_unzip(zip, out, nullptr);
        else
            run_ours(zip, out, nullptr);
        run_quietly("rm -rf '" + out + "'");
    }
    return run_quietly("rm -rf '" + root + "'");
}

} // namespace

int main(int argc, char** argv)
{
    bool loaded = argc > 1 && std::strcmp(argv[1], "--loaded") == 0;
    if (argc > 2 && std::strcmp(argv[1], "--load") == 0)
        return load_loop(std::atoi(argv[2]));

    pid_t load = -1;
    if (loaded) {
        int p[2];
        if (::pipe(p) != 0)
            return 1;
        load = ::fork();
        if (load < 0)
            return 1;
        if (load == 0) {
            ::close(p[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the measurement
            std::string fd = std::to_string(p[1]);
            ::execl("/proc/self/exe", argv[0], "--load", fd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(p[1]);
        char c = 0;
        if (::read(p[0], &c, 1) != 1 || c != '1') {
            std::fprintf(stderr, "the load copy did not start\n");
            return 1;
        }
        ::close(p[0]);
    }

    std::string root = make_archive();
    if (root.empty())
        return 1;
    std::string zip = root + "/archive.zip";
    struct stat st;
    ::stat(zip.c_str(), &st);
    std::string out_ref = root + "/out-unzip", out_ours = root + "/out-ours";
    auto reset
        = [&] { run_quietly("rm -rf '" + out_ref + "' '" + out_ours + "' && mkdir '" + out_ours + "' && sync"); };
    Times ref, ours;
    bool ok = true;
    // Alternated, so that a change of load during the run falls on both alike.
    for (int i = 0; i < 3; ++i) {
        reset();
        ok = run_unzip(zip, out_ref, &ref) && ok;
        reset();
        ok = run_ours(zip, out_ours, &ours) && ok;
    }
    if (load > 0) {
        ::kill(load, SIGTERM);
        ::waitpid(load, nullptr, 0);
    }
    std::printf("archive %.0f MB, %s machine%s\n", static_cast<double>(st.st_size) / 1e6,
        loaded ? "loaded (another copy extracting beside it)" : "quiet", ok ? "" : " (FAILED)");
    std::printf("unzip:             wall %.3f s   cpu (user+sys) %.3f s\n", ref.wall, ref.cpu);
    std::printf("files_extract_zip: wall %.3f s   cpu (user+sys) %.3f s\n", ours.wall, ours.cpu);
    std::printf("ratio to unzip:    wall %.2f (goal <= 1.0)   cpu %.2f (goal <= 1.2)\n", ours.wall / ref.wall,
        ours.cpu / ref.cpu);
    run_quietly("rm -rf '" + root + "'");
    return ok ? 0 : 1;
}
