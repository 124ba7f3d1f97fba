// What the file benchmarks share: the best time of a few runs, and a scratch folder under /tmp
// that is removed however the program ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::bench {

// The shortest of `runs` timings of fn, in seconds; reset runs before each one, untimed.
inline double best_seconds(auto&& fn, auto&& reset, int runs = 3)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        reset();
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

inline double best_seconds(auto&& fn, int runs = 3)
{
    return best_seconds(
        fn, [] {}, runs);
}

class ScratchDir {
public:
    // name becomes part of the folder's name: /tmp/qv-bench-<name>-XXXXXX.
    explicit ScratchDir(const std::string& name)
    {
        std::string templ = "/tmp/qv-bench-" + name + "-XXXXXX";
        if (::mkdtemp(templ.data()))
            m_path = templ;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace qv::bench
