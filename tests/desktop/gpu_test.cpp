#include "desktop/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using qv::desktop::hardware_gl_likely;

TEST(Gpu, HardwareGlNeedsARenderNodeAndNoSoftwareRequest)
{
    auto root = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "qv-gpu-test";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "render");
    std::filesystem::create_directories(root / "card-only");
    std::filesystem::create_directories(root / "empty");
    std::ofstream(root / "render" / "card0") << "";
    std::ofstream(root / "render" / "renderD128") << "";
    std::ofstream(root / "card-only" / "card0") << "";

    struct Case {
        const char* software;
        const char* folder;
        bool hardware;
    };
    for (const Case& c : {
             Case { nullptr, "render", true },
             Case { nullptr, "card-only", false },
             Case { nullptr, "empty", false },
             Case { nullptr, "missing", false },
             Case { "1", "render", false },
             Case { "TRUE", "render", false },
             Case { "yes", "render", false },
             Case { "0", "render", true },
             Case { "false", "render", true },
             Case { "", "render", true },
         }) {
        EXPECT_EQ(hardware_gl_likely(c.software, (root / c.folder).string()), c.hardware)
            << (c.software ? c.software : "(unset)") << " " << c.folder;
    }
    std::filesystem::remove_all(root);
}
