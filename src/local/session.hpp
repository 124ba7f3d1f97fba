// The launcher's record of one terminal-host session and its connection to the terminal host.
#pragma once

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::local {

// One session as this launcher knows it. Replaced whole, never edited, except its scrollback.
struct LocalSession {
    std::string sid;
    std::string cwd;
    std::string started_at;
    std::optional<std::string> name;
    std::shared_ptr<Locked<std::string>> scrollback = std::make_shared<Locked<std::string>>();
};

// Scrollback cap shared with the terminal host: past 265,536 bytes only the newest 200,000
// (cut at a character boundary) are kept.
inline constexpr std::size_t kScrollbackLimit = 265'536;
inline constexpr std::size_t kScrollbackKept = 200'000;
void append_scrollback(Locked<std::string>& scrollback, std::string_view text);

// A write handle of the terminal-host connection (its own duplicate of the socket).
class HostConnection {
public:
    explicit HostConnection(int fd)
        : m_fd(fd)
    {
    }
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    // Writes every byte (short writes continue); the error text on failure.
    Result<void> write_all(std::string_view bytes);
    // Compact JSON and "\n".
    Result<void> write_json_line(const Json& value);
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace qv::local
