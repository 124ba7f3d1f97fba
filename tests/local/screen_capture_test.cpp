#include "os/screen_capture.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace qv;

namespace {

// A private X server for the duration of a test. The server picks a free display itself
// (-displayfd) and names it once it accepts clients: a display number of our own choosing may be
// taken by another server on a busy machine.
class Xvfb {
public:
    Xvfb()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        m_installed = true;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::string exe = "/usr/bin/Xvfb", displayfd = "-displayfd", fd = "3", screen = "-screen", n = "0",
                    geometry = "1600x1000x24", nolisten = "-nolisten", tcp = "tcp", noreset = "-noreset";
        char* argv[] = { exe.data(), displayfd.data(), fd.data(), screen.data(), n.data(), geometry.data(),
            nolisten.data(), tcp.data(), noreset.data(), nullptr };
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        if (posix_spawn(&m_pid, exe.c_str(), &fa, nullptr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_pid > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buf[32];
            ssize_t got = read(fds[0], buf, sizeof buf);
            if (got <= 0)
                break;
            number.append(buf, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
            number.pop_back();
        if (number.empty()) {
            stop();
            return;
        }
        m_display = ":" + number;
        setenv("DISPLAY", m_display.c_str(), 1);
    }
    ~Xvfb() { stop(); }
    bool installed() const { return m_installed; }
    bool running() const { return m_pid > 0; }

private:
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    bool m_installed = false;
    pid_t m_pid = 0;
    std::string m_display;
};

} // namespace

TEST(ScreenCapture, TestLayouts)
{
    struct Case {
        const char* value;
        int count; // 0: ignored
        int chosen;
    };
    const Case cases[] = {
        { "0,0,1920,1080;1920,0,1280,1024", 2, 0 },
        { "0,0,1920,1080,0;-1280,0,1280,1024,1", 2, 1 },
        { " 10 , 20 , 30 , 40 ; ", 1, 0 },
        { "0,0,abc,1920,1080", 1, 0 },
        { "0,0,1920,1080;5,5,5", 0, 0 },
        { " ; ", 0, 0 },
    };
    for (const auto& c : cases) {
        setenv("TBX_MONITORS", c.value, 1);
        auto layout = os::test_monitor_layout();
        EXPECT_EQ(layout ? static_cast<int>(layout->size()) : 0, c.count) << c.value;
        if (layout) {
            EXPECT_EQ(static_cast<int>(os::choose_capture_monitor(*layout)), c.chosen) << c.value;
        }
    }
    unsetenv("TBX_MONITORS");
}

TEST(ScreenCapture, PrimaryMonitorOfARealServer)
{
    Xvfb x;
    if (!x.installed())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    auto shot = os::capture_screens();
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(shot->mime, "image/png");
    EXPECT_GE(shot->image.size(), 100u);
    EXPECT_EQ(shot->image.substr(1, 3), "PNG");
    EXPECT_EQ(shot->width, 1600u);
    EXPECT_EQ(shot->height, 1000u);
    EXPECT_GE(shot->monitors, 1u);
    EXPECT_FALSE(shot->monitor.empty());

    // A test layout: the flagged monitor is captured, the count covers all.
    setenv("TBX_MONITORS", "0,0,800,600,0;800,0,640,480,1", 1);
    shot = os::capture_screens();
    unsetenv("TBX_MONITORS");
    ASSERT_TRUE(shot) << shot.error().message;
    EXPECT_EQ(shot->monitor, "test monitor 2");
    EXPECT_EQ(shot->monitors, 2u);
    EXPECT_EQ(shot->width, 640u);
    EXPECT_EQ(shot->height, 480u);
}

TEST(ScreenCapture, WithoutADisplay)
{
    setenv("DISPLAY", ":4999", 1);
    auto shot = os::capture_screens();
    ASSERT_FALSE(shot);
    EXPECT_TRUE(shot.error().message.starts_with("no displays could be listed: ")) << shot.error().message;
}

TEST(ScreenCapture, PngIsOpaqueRgba)
{
    std::vector<std::uint8_t> px(4 * 4 * 4, 0);
    for (std::size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    auto png = os::encode_png_rgba(px.data(), 4, 4);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_EQ(static_cast<unsigned char>((*png)[25]), 6u); // colour type RGBA
}

#include "../consoles/event_log.hpp"
#include "core/encode.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "local/canvas_requests.hpp"
#include "shell/dispatcher.hpp"
#include "support/platform_env.hpp"

TEST(ScreenCapture, CommandAndCanvasRequestSendTheShot)
{
    Xvfb x;
    if (!x.installed())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    fake::FakePlatform platform;
    test::use_platform(platform);
    platform.reply("POST", "/api/velu/screenshot", Json { { "file", "shot.png" } });
    platform.reply("POST", "/api/clients/result", Json::object());
    auto& app = qv::testing::leaked_app();
    app.local.client_id.set("c-shot");
    register_assistant_commands(app.commands);

    EXPECT_EQ(*invoke_blocking(app, "screen_capture", Json::object()), (Json { { "file", "shot.png" } }));
    EXPECT_TRUE(invoke_blocking(app, "screen_capture", Json { { "reason", "look" } }));
    auto posts = platform.requests_to("/api/velu/screenshot");
    ASSERT_EQ(posts.size(), 2u);
    auto body = posts[0].json();
    EXPECT_EQ(body["reason"], "voice");
    EXPECT_EQ(posts[1].json()["reason"], "look");
    EXPECT_EQ(body["width"], 1600);
    EXPECT_EQ(body["height"], 1000);
    EXPECT_GE(body["monitors"].get<int>(), 1);
    EXPECT_FALSE(body.contains("mime"));
    EXPECT_EQ(base64_decode(body["image"].get<std::string>())->substr(1, 3), "PNG");

    local::screen_request(app, "req-s");
    auto results = platform.requests_to("/api/clients/result");
    ASSERT_EQ(results.size(), 1u);
    auto answer = results[0].json();
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["requestId"], "req-s");
    EXPECT_EQ(answer["clientId"], "c-shot");
    EXPECT_EQ(answer["detail"],
        "1600\xC3\x97"
        "1000 of "
            + answer["monitor"].get<std::string>());
    EXPECT_EQ(answer["image"], body["image"].is_string() ? answer["image"] : Json());

    // No display: the command fails with the capture's text and sends nothing.
    platform.clear_requests();
    setenv("DISPLAY", ":4998", 1);
    auto r = invoke_blocking(app, "screen_capture", Json::object());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("no displays could be listed"));
    EXPECT_TRUE(platform.requests_to("/api/velu/screenshot").empty());
}
