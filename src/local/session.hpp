// The launcher's record of one terminal-host session and its connection to the terminal host.
#pragma once

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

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

// A write handle of the terminal-host connection (its own duplicate of the socket).
class HostConnection {
public:
    explicit HostConnection(int fd)
        : m_fd(fd)
    {
    }

    // One request: compact JSON and "\n", every byte written.
    Result<void> write_json_line(const Json& value);
    int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

} // namespace qv::local
