// Sign-in: a pasted token or a device-code sign-in that the person approves in the browser.
// Every token that enters the credential store has first been accepted by /api/me.
#pragma once

#include "core/locked.hpp"
#include "core/result.hpp"
#include "shell/api.hpp"

#include <optional>
#include <string>

namespace qv::platform {

struct DeviceSignIn {
    std::string user_code;
    std::string device_code;
};

// The one device sign-in in progress, in memory only. Its lock is held only to copy, replace
// or empty the slot; nothing done under it can fail half-way, so the slot never ends up
// half-written.
using PendingDeviceLogin = Locked<std::optional<DeviceSignIn>>;
PendingDeviceLogin& pending_device_sign_in();

// Trims the token, checks it against /api/me, stores it; answers the identity label.
Result<std::string> verify_and_store_token(const PlatformClient& client, const std::string& token);

} // namespace qv::platform
