// The launcher's self-update: staging against the fake platform, the swap on a copy of a small
// program in a temporary folder, and the restart marker.
#include "fixture.hpp"

#include "installs/self_update.hpp"
#include "shell/setup.hpp"

#include <sys/stat.h>

using namespace qv;

namespace {

class SelfUpdate : public qv::test::InstallsFixture {
protected:
    void SetUp() override
    {
        InstallsFixture::SetUp();
        bin = root / "bin";
        fs::create_directories(bin);
        exe = bin / "quorvane";
        fs::copy_file(QV_TINY_APP, exe);
        saved_exe = self_update_executable();
        saved_relaunch = self_update_relaunch();
        self_update_executable() = [this]() -> Result<fs::path> { return exe; };
        self_update_relaunch() = [this](const fs::path& p) -> Result<void> {
            relaunched.push_back(p);
            return {};
        };
    }
    void TearDown() override
    {
        self_update_executable() = saved_exe;
        self_update_relaunch() = saved_relaunch;
        InstallsFixture::TearDown();
    }
    void serve_launcher(const std::string& version, const std::string& filename, const std::string& bytes)
    {
        server.on(
            "GET", "/dl/tembrix/launcher/releases/" + version + "/assets/" + filename,
            [bytes](const fake::Request& r) {
                EXPECT_FALSE(r.header("authorization"));
                EXPECT_EQ(r.header("user-agent"), "Quorvane/" QV_VERSION);
                return fake::Response::text(bytes, 200, "application/octet-stream");
            },
            true);
    }
    fs::path updates() const { return data() / "updates"; }

    fs::path bin, exe;
    std::vector<fs::path> relaunched;
    std::function<Result<fs::path>()> saved_exe;
    std::function<Result<void>(const fs::path&)> saved_relaunch;
};

} // namespace

TEST_F(SelfUpdate, StagesAppliesAndTellsTheNewLauncherOnce)
{
    const std::string next = read_text(QV_TINY_APP) + "next";
    serve_launcher("2.0", "quorvane", next);
    auto staged = call(
        "stage_self_update", { { "version", "2.0" }, { "filename", "quorvane" }, { "expectedSha", sha256_hex(next) } });
    ASSERT_TRUE(staged) << staged.error().message;
    EXPECT_EQ(staged->get<std::string>(), (updates() / "quorvane").string());
    EXPECT_EQ(read_text(updates() / "quorvane"), next);
    ASSERT_FALSE(events("download-progress").empty());
    EXPECT_EQ(events("download-progress").back().payload["project"], "launcher");

    // A leftover of an earlier update that is still there: the next name is used.
    fs::create_directories(bin / "quorvane.old" / "busy");
    const std::string old = read_text(exe);
    ASSERT_TRUE(call("apply_self_update", { { "stagedPath", staged->get<std::string>() } }));
    EXPECT_EQ(read_text(exe), next);
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
    EXPECT_EQ(read_text(bin / "quorvane.old-1"), old);
    EXPECT_FALSE(fs::exists(updates() / "quorvane"));
    EXPECT_EQ(relaunched, std::vector<fs::path> { exe });
    auto calls = desktop->calls();
    EXPECT_EQ(calls.back()["call"], "request_exit");
    EXPECT_EQ(calls.back()["code"], 0);

    // The new launcher asks once.
    const std::string marker = read_text(data() / "update-restart");
    EXPECT_FALSE(marker.empty());
    EXPECT_EQ(marker.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(call("consume_update_restart")->dump(), "true");
    EXPECT_EQ(call("consume_update_restart")->dump(), "false");

    // Start-up clears the parked executables.
    remove_update_leftovers(exe);
    EXPECT_FALSE(fs::exists(bin / "quorvane.old-1"));
    EXPECT_TRUE(fs::exists(exe));
}

TEST_F(SelfUpdate, StagingRefusals)
{
    for (std::string bad : { "", "..", "..\\quorvane.exe", "c:quorvane", "a/b" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(call("stage_self_update", { { "version", "1" }, { "filename", bad }, { "expectedSha", "aa" } }));
    }
    // The launcher never stages a program it cannot check.
    for (Json sha : { Json(nullptr), Json("") }) {
        EXPECT_EQ(error_of("stage_self_update", { { "version", "1" }, { "filename", "q" }, { "expectedSha", sha } }),
            "refusing to download the launcher update q: no SHA-256 digest was given to check it against");
    }
    EXPECT_TRUE(server.requests().empty());

    // A mismatch keeps an earlier staged file of the same name.
    write_text(updates() / "q", "earlier");
    serve_launcher("1", "q", "new bytes");
    EXPECT_EQ(error_of("stage_self_update", { { "version", "1" }, { "filename", "q" }, { "expectedSha", "AB" } }),
        "checksum mismatch (expected AB, got " + sha256_hex("new bytes") + ")");
    EXPECT_EQ(read_text(updates() / "q"), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(updates()), fs::directory_iterator()), 1);
    // Upper-case digests match; an existing staged file is replaced.
    std::string upper = sha256_hex("new bytes");
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(call("stage_self_update", { { "version", "1" }, { "filename", "q" }, { "expectedSha", upper } }));
    EXPECT_EQ(read_text(updates() / "q"), "new bytes");
}

TEST_F(SelfUpdate, ApplyRefusalsAndRollback)
{
    const std::string old = read_text(exe);
    EXPECT_EQ(error_of("apply_self_update", { { "stagedPath", (updates() / "gone").string() } }),
        "staged update is missing; download it again");
    // Only a file directly inside the updates folder is taken.
    write_text(root / "elsewhere", "evil");
    write_text(updates() / "sub" / "x", "evil");
    fs::create_symlink(root / "elsewhere", updates() / "link");
    for (fs::path p : { root / "elsewhere", updates() / "sub" / "x", updates() / ".." / "elsewhere", updates() / "link",
             fs::path("relative") }) {
        SCOPED_TRACE(p);
        EXPECT_EQ(error_of("apply_self_update", { { "stagedPath", p.string() } }),
            "the launcher update must be a file staged in the launcher's updates folder");
    }
    EXPECT_EQ(read_text(exe), old);

    // Every aside name taken: nothing moves.
    write_text(updates() / "new", "new");
    for (int n = 0; n < kAsideNames; ++n)
        fs::create_directories(bin / (n == 0 ? "quorvane.old" : "quorvane.old-" + std::to_string(n)) / "x");
    EXPECT_EQ(error_of("apply_self_update", { { "stagedPath", (updates() / "new").string() } }),
        "could not find a free name to move the running launcher aside to");
    EXPECT_EQ(read_text(exe), old);
    for (int n = 0; n < kAsideNames; ++n)
        fs::remove_all(bin / (n == 0 ? "quorvane.old" : "quorvane.old-" + std::to_string(n)));

    // A failed copy puts the executable back and keeps the staged file.
    SelfUpdatePlan plan { exe, updates(), [](const fs::path&, const fs::path&) -> Result<void> {
                             return fail("No space left on device (os error 28)");
                         } };
    auto swapped = swap_in_update(plan, (updates() / "new").string());
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message, "could not install the update: No space left on device (os error 28)");
    EXPECT_EQ(read_text(exe), old);
    EXPECT_FALSE(fs::exists(bin / "quorvane.old"));
    EXPECT_TRUE(fs::exists(updates() / "new"));
    EXPECT_TRUE(relaunched.empty());

    // A failed relaunch keeps the installed update and the running launcher.
    self_update_relaunch() = [](const fs::path&) -> Result<void> { return fail("Exec format error (os error 8)"); };
    EXPECT_EQ(error_of("apply_self_update", { { "stagedPath", (updates() / "new").string() } }),
        "update installed but relaunch failed: Exec format error (os error 8)");
    EXPECT_EQ(read_text(exe), "new");
    for (const auto& c : desktop->calls())
        EXPECT_NE(c["call"], "request_exit");

    // That launcher now runs from its parked file: a second update is refused, nothing moves.
    const fs::path parked = bin / "quorvane.old";
    self_update_executable() = [parked]() -> Result<fs::path> { return parked; };
    write_text(updates() / "newer", "newer");
    EXPECT_EQ(error_of("apply_self_update", { { "stagedPath", (updates() / "newer").string() } }),
        "the launcher was already updated; restart it before installing another update");
    EXPECT_EQ(read_text(parked), old);
    EXPECT_EQ(read_text(exe), "new");
}

TEST(UpdateMarker, Freshness)
{
    const std::uint64_t now = 1'700'000'000;
    struct Case {
        std::string text;
        bool fresh;
    };
    const Case cases[] = {
        { std::to_string(now), true },
        { "  " + std::to_string(now - 5) + " \r\n", true },
        { "+" + std::to_string(now), true },
        { std::to_string(now - 600), true },
        { std::to_string(now - 601), false },
        { std::to_string(now + 1000), true },
        { "-" + std::to_string(now), false },
        { "12ab", false },
        { "", false },
        { "0", false },
        { "18446744073709551616", false },
        { "1 2", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(marker_is_fresh(c.text, now), c.fresh);
    }
}

TEST(UpdateMarker, AsideNames)
{
    EXPECT_EQ(aside_path("/nowhere/bin/Launcher.exe", 0), fs::path("/nowhere/bin/Launcher.old"));
    EXPECT_EQ(aside_path("/nowhere/bin/quorvane", 32), fs::path("/nowhere/bin/quorvane.old-32"));
}
