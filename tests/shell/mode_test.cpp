#include "shell/mode.hpp"

#include <gtest/gtest.h>

using qv::choose_mode;
using qv::ModeChoice;

TEST(ModeSelection, Table)
{
    struct Case {
        std::vector<std::string> args; // after the program path
        ModeChoice::Kind kind;
        std::string file; // PtyHost
        std::string hook; // Hook
        std::vector<std::string> hook_args;
    };
    const Case cases[] = {
        { {}, ModeChoice::Window, "", "", {} },
        { { "--pty-host" }, ModeChoice::Window, "", "", {} },
        { { "--pty-host", "/tmp/d.json", "--hook", "done", "shipped" }, ModeChoice::PtyHost, "/tmp/d.json", "", {} },
        { { "--pty-host", "--hook", "done" }, ModeChoice::PtyHost, "--hook", "", {} },
        { { "--hook", "done", "--pty-host", "f" }, ModeChoice::PtyHost, "f", "", {} }, // the host wins wherever it is
        { { "--hook" }, ModeChoice::Hook, "", "", {} },
        { { "extra", "--hook", "status", "Stop" }, ModeChoice::Hook, "", "status", { "Stop" } },
        { { "--hook", "checklist", "set", "a", "b c" }, ModeChoice::Hook, "", "checklist", { "set", "a", "b c" } },
        { { "--hook", "done", "--hook", "build" }, ModeChoice::Hook, "", "done", { "--hook", "build" } },
        { { "--pty-host", "--hook", "done", "--pty-host", "x" }, ModeChoice::PtyHost, "--hook", "", {} },
        { { "--hook", "done", "x", "--pty-host" }, ModeChoice::Hook, "", "done", { "x", "--pty-host" } },
        { { "--PTY-HOST", "x" }, ModeChoice::Window, "", "", {} },
        { { "--hook=done" }, ModeChoice::Window, "", "", {} },
        { { "--pty-host=x" }, ModeChoice::Window, "", "", {} },
        { { " --hook", "done" }, ModeChoice::Window, "", "", {} },
        { { "anything", "else" }, ModeChoice::Window, "", "", {} },
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv { "/usr/bin/quorvane" };
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const auto& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        auto m = choose_mode(argv);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.pty_host_file, c.file);
        EXPECT_EQ(m.hook_name, c.hook);
        EXPECT_EQ(m.hook_args, c.hook_args);
    }
    // The program's own path is scanned too.
    auto m = choose_mode({ "--hook", "build" });
    EXPECT_EQ(m.kind, ModeChoice::Hook);
    EXPECT_EQ(m.hook_name, "build");
}

// The executable itself: the hook mode ends the process with the hook's code.
TEST(ModeSelection, ExecutableHandsOverToTheHookClient)
{
    std::string cmd = std::string(QV_EXECUTABLE) + " extra --hook 2>/dev/null";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2); // "no such hook: " for the empty name
}
