// The maker's alerts feed. Its host and access token are settings of the application, kept in
// "alerts-feed.json" in the data folder ({"host": ..., "token": ...}); both are empty until
// set, and the feed is then not asked. The access token is never put in the credential store
// and never appears in a message.
#pragma once

#include "core/result.hpp"

#include <string>

namespace qv::platform {

inline constexpr const char* kAlertsFeedFile = "alerts-feed.json";

struct AlertsFeedSettings {
    std::string host;
    std::string token;
};

// Missing file or members read as empty.
AlertsFeedSettings load_alerts_feed_settings();

// The scheme of the feed's address: always "https"; tests point it at a plain loopback server.
std::string& alerts_feed_scheme();

} // namespace qv::platform
