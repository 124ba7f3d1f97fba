#include "files/shell_actions.hpp"
#include "fixtures.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;
using namespace qv::files;
using qvtest::TempDir;

namespace {
struct TerminalEnv {
    std::string saved;
    bool had = false;
    TerminalEnv()
    {
        if (const char* v = std::getenv("TERMINAL")) {
            had = true;
            saved = v;
        }
    }
    ~TerminalEnv()
    {
        if (had)
            ::setenv("TERMINAL", saved.c_str(), 1);
        else
            ::unsetenv("TERMINAL");
    }
};
}

TEST(ShellActions, TerminalOpensInTheFolderWithoutAShell)
{
    TerminalEnv env;
    TempDir t;
    std::string dir = t / "O'Brien $(touch x)";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);

    ::unsetenv("TERMINAL");
    os::RecordingProgramRunner rec;
    ASSERT_TRUE(open_terminal(rec, dir));
    EXPECT_EQ(
        rec.calls(), Json::array({ { { "call", "start" }, { "argv", { "x-terminal-emulator" } }, { "cwd", dir } } }));

    ::setenv("TERMINAL", "kitty", 1);
    os::RecordingProgramRunner pref;
    ASSERT_TRUE(open_terminal(pref, dir));
    EXPECT_EQ(pref.calls().size(), 1u);
    EXPECT_EQ(pref.calls()[0]["argv"], Json::array({ "kitty" }));

    os::RecordingProgramRunner none;
    none.script_missing("kitty");
    none.script_missing("x-terminal-emulator");
    auto r = open_terminal(none, dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cannot open a terminal here: No such file or directory (os error 2)");
    EXPECT_EQ(none.calls().size(), 2u);

    os::RecordingProgramRunner unused;
    EXPECT_EQ(open_terminal(unused, t / "nope").error().message, t / "nope" + " is not a folder");
    EXPECT_TRUE(unused.calls().empty());
}

TEST(ShellActions, EjectUnmountsThenPowersOff)
{
    std::vector<MountPoint> mounts = {
        { "/", "ext4", 8, 1, "/dev/sda1" },
        { "/media/u/USB STICK", "vfat", 8, 17, "/dev/sdb1" },
        { "/media/u/net", "nfs", 0, 50, "server:/share" },
    };
    for (const char* path : { "/media/u/USB STICK", "/media/u/USB STICK/", "/media/u/USB STICK\\" }) {
        os::RecordingProgramRunner rec;
        ASSERT_TRUE(eject_drive(rec, path, mounts)) << path;
        EXPECT_EQ(rec.calls(),
            Json::array({ { { "call", "run" }, { "argv", { "udisksctl", "unmount", "--block-device", "/dev/sdb1" } } },
                { { "call", "run" }, { "argv", { "udisksctl", "power-off", "--block-device", "/dev/sdb1" } } } }));
    }

    os::RecordingProgramRunner busy;
    busy.script_exit_code("udisksctl", 1);
    EXPECT_EQ(eject_drive(busy, "/media/u/USB STICK/", mounts).error().message,
        "could not eject /media/u/USB STICK — it may still be in use");
    EXPECT_EQ(busy.calls().size(), 1u);

    os::RecordingProgramRunner rec;
    EXPECT_EQ(eject_drive(rec, "/media/u/other", mounts).error().message,
        "could not eject /media/u/other — it may still be in use");
    EXPECT_EQ(eject_drive(rec, "/media/u/net", mounts).error().message,
        "could not eject /media/u/net — it may still be in use");
    EXPECT_TRUE(rec.calls().empty());

    os::RecordingProgramRunner missing;
    missing.script_missing("udisksctl");
    EXPECT_EQ(eject_drive(missing, "/media/u/USB STICK", mounts).error().message,
        "cannot run the eject command: No such file or directory (os error 2)");
}

TEST(ShellActions, ReadOnlyIsTheWriteBits)
{
    TempDir t;
    qvtest::write_text(t / "f", "x");
    ASSERT_EQ(::chmod((t / "f").c_str(), 0664), 0);
    auto mode = [&] {
        struct stat st;
        ::stat((t / "f").c_str(), &st);
        return st.st_mode & 07777;
    };
    ASSERT_TRUE(set_readonly(t / "f", true));
    EXPECT_EQ(mode(), 0444u);
    ASSERT_TRUE(set_readonly(t / "f", false));
    EXPECT_EQ(mode(), 0644u);
    ASSERT_TRUE(set_readonly(t / "f", false)); // already writable: the same bits again
    EXPECT_EQ(mode(), 0644u);
    // Through a link, the target changes.
    ASSERT_EQ(::symlink((t / "f").c_str(), (t / "l").c_str()), 0);
    ASSERT_TRUE(set_readonly(t / "l", true));
    EXPECT_EQ(mode(), 0444u);
    EXPECT_EQ(set_readonly(t / "gone", true).error().message,
        "cannot read " + t / "gone" + ": No such file or directory (os error 2)");
}

TEST(ShellActions, ShortcutsAreLinksUnderFreeNames)
{
    TempDir t;
    qvtest::make_dirs(t / "links");
    qvtest::write_text(t / "report.pdf", "%PDF");
    auto first = create_shortcuts({ t / "report.pdf" }, t / "links");
    auto second = create_shortcuts({ t / "report.pdf" }, t / "links");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, std::vector<std::string> { t / "links/report.pdf" });
    EXPECT_EQ(*second, std::vector<std::string> { t / "links/report (2).pdf" });
    char buf[4096];
    auto n = ::readlink((t / "links/report (2).pdf").c_str(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), t / "report.pdf");
    EXPECT_EQ(qvtest::read_text(t / "links/report.pdf"), "%PDF");

    EXPECT_EQ(create_shortcuts({ "/" }, t / "links").error().message, "/ has no name");
    EXPECT_EQ(create_shortcuts({ t / "report.pdf" }, t / "report.pdf").error().message,
        t / "report.pdf" + " is not a folder");
}
