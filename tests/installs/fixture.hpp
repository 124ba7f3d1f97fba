// A signed-in launcher with the install commands, a fresh data folder per test, a fake
// platform, a recording window layer and the events it emitted.
#pragma once

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "installs/download.hpp"
#include "installs/install.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/token.hpp"
#include "support/live_files.hpp"
#include "support/command_calls.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::test {

struct Event {
    std::string name;
    Json payload;
};

class InstallsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("QV_TEST_ROOT"), nullptr) << "run through scripts/isolated.sh";
        std::string tmpl = (fs::temp_directory_path() / "qv-installs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        desktop = std::make_shared<RecordingDesktop>();
        app.desktop = desktop;
        register_shell_commands(app.commands);
        register_install_commands(app.commands);
        app.events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(m_events_mutex);
            m_events.push_back({ name, payload });
            m_events_cv.notify_all();
        });
        Config cfg = default_config();
        cfg.base_url = server.base_url();
        ASSERT_TRUE(save_config(cfg));
        ASSERT_TRUE(store_api_token(server.token()));
        app.timings.get<DownloadTiming>().retry_delay = std::chrono::milliseconds(50);
        app.timings.get<RestartTiming>()
            = RestartTiming { 40, std::chrono::milliseconds(10), std::chrono::milliseconds(20) };
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    CommandResult call(const std::string& command, const Json& payload = Json::object())
    {
        return invoke_blocking(app, command, payload);
    }
    std::string error_of(const std::string& command, const Json& payload = Json::object())
    {
        return test::error_text(call(command, payload));
    }
    // A call that must end by itself: one still waiting after a generous while fails the test,
    // and the platform stops so the call ends.
    CommandResult call_ending(const std::string& command, const Json& payload = Json::object())
    {
        auto pending = std::async(std::launch::async, [&] { return call(command, payload); });
        if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << command << " waited on a silent platform without a limit";
            server.stop();
        }
        return pending.get();
    }

    fs::path data() const { return root / "data" / kAppIdentifier; }
    fs::path installs() const { return data() / "installs"; }

    std::vector<Event> events(const std::string& name = "")
    {
        std::lock_guard lock(m_events_mutex);
        std::vector<Event> out;
        for (const auto& e : m_events) {
            if (name.empty() || e.name == name)
                out.push_back(e);
        }
        return out;
    }
    void clear_events()
    {
        std::lock_guard lock(m_events_mutex);
        m_events.clear();
    }
    // Waits until n events of that name have arrived.
    bool wait_for_events(const std::string& name, std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_events_mutex);
        return m_events_cv.wait_for(lock, limit, [&] {
            std::size_t count = 0;
            for (const auto& e : m_events)
                count += e.name == name;
            return count >= n;
        });
    }

    static std::string read_text(const fs::path& p)
    {
        return qv::test::whole_text(p);
    }
    static void write_text(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Serves bytes as a project's release file.
    void serve_asset(
        const std::string& project, const std::string& version, const std::string& filename, std::string bytes)
    {
        server.on("GET", "/api/projects/" + project + "/releases/" + version + "/assets/" + filename,
            [bytes = std::move(bytes)](
                const fake::Request&) { return fake::Response::text(bytes, 200, "application/octet-stream"); });
    }

private:
    // Declared before the application: the tasks it still runs while it is being torn down may
    // emit, and must never find the list gone.
    std::mutex m_events_mutex;
    std::condition_variable m_events_cv;
    std::vector<Event> m_events;

protected:
    fs::path root;
    fake::FakePlatform server;
    App app;
    std::shared_ptr<RecordingDesktop> desktop;
};

} // namespace qv::test
