// A signed-in launcher talking to a fresh fake platform, with a recording window layer.
#pragma once

#include "fakeplatform/fake_platform.hpp"
#include "platform/signin.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/token.hpp"
#include "support/command_calls.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace qv::test {

class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop = std::make_shared<RecordingDesktop>();
        app.desktop = desktop;
        register_platform_commands(app.commands);
        use_base_url(server.base_url());
        ASSERT_TRUE(store_api_token(server.token()));
        platform::pending_device_sign_in().set(std::nullopt);
    }
    void TearDown() override { (void)delete_api_token(); }

    void use_base_url(const std::string& url)
    {
        Config cfg = default_config();
        cfg.base_url = url;
        ASSERT_TRUE(save_config(cfg));
    }

    CommandResult call(const std::string& command, const OrderedJson& payload = OrderedJson::object())
    {
        return invoke_blocking(app, command, payload);
    }

    // The error text of a call that must fail.
    std::string error_of(const std::string& command, const Json& payload = Json::object())
    {
        return test::error_text(call(command, payload));
    }

    fake::FakePlatform server;
    App app;
    std::shared_ptr<RecordingDesktop> desktop;
};

} // namespace qv::test
