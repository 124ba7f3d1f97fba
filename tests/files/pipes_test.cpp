// Named pipes named like what a command reads: the command answers at once instead of waiting
// for a writer that never comes.
#include "files/extract.hpp"
#include "files/upload.hpp"
#include "fixtures.hpp"
#include "support/fifo_release.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qv::files;
using qvtest::TempDir;

TEST(Pipes, AreRefusedBeforeAnyBlockingOpen)
{
    TempDir t;
    qvtest::make_dirs(t / "dest");
    struct Case {
        const char* pipe;
        std::function<std::string()> call; // the command's answer, as text
        std::string answer;
    } cases[] = {
        { "x.zip",
            [&] {
                auto r = extract_zip(t / "x.zip", t / "dest");
                return r ? "extracted to " + *r : r.error().message;
            },
            "cannot read " + t / "x.zip" + ": not a regular file" },
        { "picked",
            [&] {
                auto r = upload_files(t / "dest", { t / "picked" });
                if (!r)
                    return r.error().message;
                return "saved " + std::to_string(r->saved.size()) + "; skipped "
                    + (r->skipped.empty() ? std::string("nothing") : r->skipped.front());
            },
            "saved 0; skipped picked — only regular files can be copied in this way" },
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::mkfifo((t / c.pipe).c_str(), 0600), 0);
        EXPECT_EQ(qvtest::call_releasing_fifo(t / c.pipe, c.call), c.answer) << c.pipe;
        EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> {}) << c.pipe;
    }
}
