// A signed-in launcher with the voice module's commands, talking to a fresh fake platform.
#pragma once

#include "fakeplatform/fake_platform.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"
#include "support/command_calls.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace qv::test {

class VoiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop = std::make_shared<RecordingDesktop>();
        app.desktop = desktop;
        register_voice_commands(app.commands);
        use_platform(server);
    }
    void TearDown() override { clear_token(); }

    CommandResult call(const std::string& command, const OrderedJson& payload = OrderedJson::object())
    {
        return invoke_blocking(app, command, payload);
    }

    // The error text of a call that must fail.
    std::string error_of(const std::string& command, const OrderedJson& payload = OrderedJson::object())
    {
        return test::error_text(call(command, payload));
    }

    // The answer of a call that must succeed (null when it failed, with the failure reported).
    OrderedJson value_of(const std::string& command, const OrderedJson& payload = OrderedJson::object())
    {
        auto r = call(command, payload);
        EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error().message);
        return r ? *r : OrderedJson();
    }

    fake::FakePlatform server;
    App app;
    std::shared_ptr<RecordingDesktop> desktop;
};

} // namespace qv::test
