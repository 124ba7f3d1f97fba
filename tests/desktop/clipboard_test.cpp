#include "desktop/gtk_desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qv::os::gtk;

TEST(ClipboardFormats, FileListsBothWays)
{
    std::vector<std::string> paths = { "/tmp/a b.txt", "/home/u/ü.png" };
    auto gnome = gnome_copied_files_text(paths, true);
    EXPECT_EQ(gnome, "cut\nfile:///tmp/a%20b.txt\nfile:///home/u/%C3%BC.png");
    EXPECT_EQ(gnome_copied_files_text(paths, false).rfind("copy\n", 0), 0u);
    EXPECT_EQ(uri_list_text(paths), "file:///tmp/a%20b.txt\r\nfile:///home/u/%C3%BC.png\r\n");

    auto back = parse_gnome_copied_files(gnome);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, paths);
    EXPECT_TRUE(back->second);
    EXPECT_EQ(parse_uri_list("# comment\r\nfile:///tmp/a%20b.txt\r\nhttp://not.a/file\r\n\r\n"),
        std::vector<std::string> { "/tmp/a b.txt" });

    for (const char* bad : { "", "copy", "move\nfile:///tmp/x", "copy\nhttp://x/y" })
        EXPECT_FALSE(parse_gnome_copied_files(bad)) << bad;
}

namespace {
class NoWindows : public qv::desktop::WindowHost {
public:
    qv::Result<void> open_window(const qv::WindowSpec&) override { return {}; }
    qv::Result<void> close_window(const std::string&) override { return {}; }
    bool window_exists(const std::string&) override { return false; }
    qv::Result<void> show_window(const std::string&, bool) override { return {}; }
    qv::Result<void> set_window_bounds(const std::string&, int, int, int, int) override { return {}; }
    qv::Result<void> set_fullscreen(const std::string&, bool) override { return {}; }
    qv::Result<void> focus_window(const std::string&) override { return {}; }
    void request_exit(int) override { }
    void save_window_state() override { }
    std::optional<unsigned long> native_window_id(const std::string&) override { return std::nullopt; }
    void* toplevel(const std::string&) override { return nullptr; }
};
} // namespace

TEST(Notifications, AnswerAtOnceWhateverTheServiceDoes)
{
    // A session bus that takes connections and never says a word: showing a notification
    // waits on it, the caller must not.
    std::string dir = "/tmp/qvnotify.XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir.data()));
    std::string path = dir + "/bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
        NoWindows host;
        GtkDesktop desktop(host);
        auto start = std::chrono::steady_clock::now();
        (void)desktop.notify("Build finished", "");
        auto took = std::chrono::steady_clock::now() - start;
        ::_exit(took < std::chrono::seconds(1) ? 0 : 1);
    }
    // Connections wait in the listener's backlog, never answered.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "notify waited for the notification service";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "notify took a second or more";
    }
    ::close(listener);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}
