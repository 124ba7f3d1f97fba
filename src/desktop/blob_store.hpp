// Large binary replies (audio bytes) handed to the page by a one-time address instead of
// through the reply text: the page fetches the bytes over the app's scheme (or the bridge's
// HTTP server) once, and unfetched ones expire.
#pragma once

#include "core/locked.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace qv::desktop {

class BlobStore {
public:
    static constexpr std::chrono::seconds kLifetime { 120 };
    static constexpr const char* kPathPrefix = "/__qv/blob/";

    // Stores the bytes; answers the id (64 hex digits, unguessable).
    std::string put(std::string bytes);
    // Takes the bytes out (one fetch per blob).
    std::optional<std::string> take(const std::string& id);

private:
    struct Entry {
        std::string bytes;
        std::chrono::steady_clock::time_point created;
    };
    Locked<std::map<std::string, Entry>> m_entries;
};

} // namespace qv::desktop
