// Sending 2,000 selected files to the Recycle Bin in one call (files_delete) against the floor of
// any such move: one plain rename per file into a folder of the same volume. Also printed: the
// same 2,000 files sent one call per file, as a page that deletes item by item would.
#include "files/trash.hpp"

#include "file_bench.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

int main()
{
    constexpr int kFiles = 2000;
    qv::bench::ScratchDir scratch("delete");
    if (!scratch.ok())
        return 1;
    const std::string& root = scratch.path();
    // The Recycle Bin of this run lives in the scratch folder, never the person's own.
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::mkdir((root + "/data").c_str(), 0700);
    const std::string src = root + "/selected", aside = root + "/aside";
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i)
        paths.push_back(src + "/file" + std::to_string(i) + ".txt");
    auto reset = [&] {
        std::string rm
            = "rm -rf '" + src + "' '" + aside + "' '" + root + "/data/Trash' && mkdir '" + src + "' '" + aside + "'";
        (void)std::system(rm.c_str());
        for (const auto& p : paths)
            std::ofstream(p) << "some text";
    };
    double ref = qv::bench::best_seconds(
        [&] {
            for (int i = 0; i < kFiles; ++i)
                (void)std::rename(paths[i].c_str(), (aside + "/file" + std::to_string(i) + ".txt").c_str());
        },
        reset);
    bool ok = true;
    double batch = qv::bench::best_seconds([&] { ok = ok && qv::files::trash_items(paths).has_value(); }, reset);
    double single = qv::bench::best_seconds(
        [&] {
            for (const auto& p : paths)
                ok = ok && qv::files::trash_items({ p }).has_value();
        },
        reset);
    std::printf("%d files; plain renames: %.3f s; files_delete in one call: %.3f s%s, ratio %.1f; "
                "one call per file: %.3f s, ratio %.1f\n",
        kFiles, ref, batch, ok ? "" : " (FAILED)", batch / ref, single, single / ref);
    return 0;
}
