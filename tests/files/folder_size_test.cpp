// A folder's size while the tree changes under the walk: the answer is a total the tree had, or
// a failure; never a partial one that was no state of the tree.
#include "files/properties.hpp"
#include "child_fixtures.hpp"
#include "fixtures.hpp"

#include <cstdio>
#include <gtest/gtest.h>

using namespace qv::files;
using qvtest::TempDir;

TEST(FolderSize, AFolderMovedDuringTheWalkIsNeverLeftOut)
{
    TempDir t;
    // top/p/X/U holds 1,000 of the 1,111 bytes. The walk is stopped as it opens X, when top and
    // p are listed already and X is not yet: U then moves from X up into top, where the walk
    // has looked already. The tree holds 1,111 bytes in every state.
    qvtest::make_dirs(t / "top/p/X/U");
    qvtest::write_text(t / "top/a.txt", std::string(100, 'a'));
    qvtest::write_text(t / "top/p/X/b.txt", std::string(10, 'b'));
    qvtest::write_text(t / "top/p/X/U/big", std::string(1000, 'u'));
    qvtest::write_text(t / "top/p/X/U/c", "c");
    auto run = qvtest::run_with_open_hook(
        [&] {
            auto size = folder_size(t / "top");
            return size ? std::to_string(*size) : size.error().message;
        },
        "X", [&] { ASSERT_EQ(std::rename((t / "top/p/X/U").c_str(), (t / "top/U").c_str()), 0); });
    if (!run)
        GTEST_SKIP() << "processes cannot be traced here";
    EXPECT_TRUE(run->hooked);
    EXPECT_EQ(run->answer, "1111");
    EXPECT_EQ(calculate_folder_size(t / "top"), 1111u);
}
