// Large binary replies (audio bytes) handed to the page by a one-time address instead of
// through the reply text: the page fetches the bytes over the app's scheme (or the bridge's
// HTTP server) once. Each blob belongs to the window whose call made it and goes when that
// window goes; one never fetched by a window that stays expires.
#pragma once

#include "core/locked.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::desktop {

class BlobStore {
public:
    using Bytes = std::vector<std::uint8_t>;
    static constexpr std::chrono::seconds kLifetime { 120 };
    static constexpr const char* kPathPrefix = "/__qv/blob/";

    // Keeps the bytes (moved in, never copied) for the window `owner`; answers the id (64 hex
    // digits, unguessable).
    std::string put(Bytes bytes, std::string owner);
    // Takes the bytes out (one fetch per blob).
    std::optional<Bytes> take(const std::string& id);
    // Frees what `owner` never fetched: that window has gone.
    void drop_owner(const std::string& owner);
    // The bytes held now.
    std::size_t bytes_held();

private:
    struct Entry {
        Bytes bytes;
        std::string owner;
        std::chrono::steady_clock::time_point created;
    };
    Locked<std::map<std::string, Entry>> m_entries;
};

} // namespace qv::desktop
