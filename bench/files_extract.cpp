// Extracting deflated archives against `unzip` on the same archives: wall time and CPU time
// (user + system) of both, best of three runs each. Two archives: 64 large members of about
// 200 MB in all, where the inflater's speed shows, and a source tree (this project's own
// sources, several times over: thousands of small, mostly text members), where what each
// member costs shows. The CPU model is printed beside the ratios: the inflater's speed must
// not depend on it.
//
//   bench_files_extract           measures on a quiet machine
//   bench_files_extract --loaded  first starts another copy of itself that extracts its own
//                                 large archive over and over (with both tools), then measures
#include "load_copy.hpp"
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

// The processor's name and the instruction-set extensions the decoders may use.
std::string cpu_model()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, model = "unknown CPU", flags;
    while (std::getline(info, line)) {
        auto value = [&] { return line.substr(std::min(line.size(), line.find(':') + 2)); };
        if (line.rfind("model name", 0) == 0 && model == "unknown CPU")
            model = value();
        else if (line.rfind("flags", 0) == 0 && flags.empty())
            flags = " " + value() + " ";
    }
    std::string have;
    for (const char* f : { "sse4_2", "pclmulqdq", "bmi2", "avx2", "avx512f" })
        if (flags.find(std::string(" ") + f + " ") != std::string::npos)
            have += std::string(have.empty() ? "" : " ") + f;
    return model + " (" + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs; "
        + (have.empty() ? "none of the wide instructions" : have) + ")";
}

// Builds the large archive in a new folder; answers the folder (empty on failure).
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

// Builds the source-tree archive in a new folder: this project's src/ and web/src/ folders,
// six copies side by side; answers the folder (empty on failure).
std::string make_tree_archive()
{
    char templ[] = "/tmp/qv-bench-extract-tree-XXXXXX";
    if (!::mkdtemp(templ))
        return {};
    std::string root = templ;
    std::string src = root + "/data";
    std::string copy;
    for (int i = 0; i < 6; ++i) {
        std::string dest = src + "/copy" + std::to_string(i);
        copy += (copy.empty() ? "" : " && ") + std::string("mkdir -p '") + dest
            + "/web' && cp -r '" QV_SOURCE_DIR "/src' '" + dest + "/' && cp -r '" QV_SOURCE_DIR "/web/src' '" + dest
            + "/web/'";
    }
    if (run_quietly(copy + " && cd '" + src + "' && zip -q -r ../archive.zip . && rm -rf '" + src + "'") != 0) {
        run_quietly("rm -rf '" + root + "'");
        return {};
    }
    return root;
}

// Extracts the archive in root (its archive.zip) three times with each tool, alternately, so
// that a change of load during the run falls on both alike; prints a row of results.
bool measure(const std::string& root, const char* what)
{
    std::string zip = root + "/archive.zip";
    struct stat st;
    ::stat(zip.c_str(), &st);
    std::string out_ref = root + "/out-unzip", out_ours = root + "/out-ours";
    auto reset
        = [&] { run_quietly("rm -rf '" + out_ref + "' '" + out_ours + "' && mkdir '" + out_ours + "' && sync"); };
    Times ref, ours;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        reset();
        ok = run_unzip(zip, out_ref, &ref) && ok;
        reset();
        ok = run_ours(zip, out_ours, &ours) && ok;
    }
    std::printf("%s, archive %.0f MB%s\n", what, static_cast<double>(st.st_size) / 1e6, ok ? "" : " (FAILED)");
    std::printf("  unzip:             wall %.3f s   cpu (user+sys) %.3f s\n", ref.wall, ref.cpu);
    std::printf("  files_extract_zip: wall %.3f s   cpu (user+sys) %.3f s\n", ours.wall, ours.cpu);
    std::printf("  ratio to unzip:    wall %.2f (goal <= 1.0)   cpu %.2f (goal <= 1.0)\n", ours.wall / ref.wall,
        ours.cpu / ref.cpu);
    run_quietly("rm -rf '" + root + "'");
    return ok;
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
        load = bench_load::start_load_copy(argv[0]);
        if (load < 0)
            return 1;
    }

    std::string root = make_archive(), tree = make_tree_archive();
    if (root.empty() || tree.empty()) {
        std::fprintf(stderr, "could not make the archives (zip installed?)\n");
        run_quietly("rm -rf '" + root + "' '" + tree + "'");
        return 1;
    }
    std::printf("%s machine%s; %s\n", loaded ? "loaded" : "quiet", loaded ? " (another copy extracting beside it)" : "",
        cpu_model().c_str());
    bool ok = measure(root, "64 large members");
    ok = measure(tree, "source tree (small, mostly text members)") && ok;
    bench_load::stop_load_copy(load);
    return ok ? 0 : 1;
}
