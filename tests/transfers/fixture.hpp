// A signed-in launcher with the transfer commands, a fresh fake platform, a recording window
// layer whose dialog answers tests script, a private folder and a log of emitted events.
#pragma once

#include "core/fs.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "fakeplatform/multipart.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/token.hpp"
#include "support/command_calls.hpp"
#include "transfers/transfers.hpp"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace qv::test {

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop = std::make_shared<RecordingDesktop>();
        app.desktop = desktop;
        transfers::register_transfer_commands(app.commands);
        Config cfg = default_config();
        cfg.base_url = server.base_url();
        ASSERT_TRUE(save_config(cfg));
        ASSERT_TRUE(store_api_token(server.token()));
        transfers::full_backup_cancel_flag() = false;
        app.events.subscribe([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(events_mutex);
            events.push_back({ name, payload });
        });
        std::string pattern = (fs::temp_directory_path() / "transfers.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        (void)delete_api_token();
        std::error_code ec;
        fs::remove_all(dir, ec);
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

    std::vector<std::pair<std::string, Json>> events_named(const std::string& name)
    {
        std::lock_guard lock(events_mutex);
        std::vector<std::pair<std::string, Json>> out;
        for (const auto& e : events) {
            if (e.first == name)
                out.push_back(e);
        }
        return out;
    }

    // Files under dir, relative names, sorted.
    std::vector<std::string> files_in(const fs::path& folder)
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The download's temporary files in the folder: "<stem>.<tag>.part", never the stem's plain
    // ".part" name, which may be a file the person has.
    std::vector<fs::path> temporary_files(const fs::path& folder, const std::string& stem)
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() == stem.size() + 14 && name.starts_with(stem + ".") && name.ends_with(".part"))
                out.push_back(e.path());
        }
        return out;
    }

    void write(const fs::path& path, const std::string& content)
    {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(write_file_atomic(path, content));
    }

    // Declared before the application: the tasks it still runs while it is being torn down may
    // emit, and must never find the list gone.
    std::mutex events_mutex;
    std::vector<std::pair<std::string, Json>> events;
    fake::FakePlatform server;
    App app;
    std::shared_ptr<RecordingDesktop> desktop;
    fs::path dir;
};

// Bytes that differ from position to position, so a shifted or repeated piece shows.
inline std::string pattern_bytes(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

} // namespace qv::test
