// Loopback sockets of the terminal-host client: connecting with a time limit and reading lines.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::local {

// The longest line either side of the terminal-host connection accepts (a big paste fits).
inline constexpr std::size_t kMaxHostLineBytes = 32u * 1024 * 1024;

// An owned socket descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept
        : m_fd(o.release())
    {
    }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// TCP to 127.0.0.1:port, failing after the time limit.
Result<Fd> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);
// A second descriptor of the same socket (close-on-exec).
Result<Fd> duplicate(const Fd& fd);

// Buffered line reader (8,192-byte buffer). A line that is not valid UTF-8 is a read error.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_line = kMaxHostLineBytes)
        : m_fd(fd)
        , m_max_line(max_line)
    {
    }
    enum class Status { Line, End, Error, TimedOut };
    // Reads up to and including "\n" (the "\n" is not returned). With a limit, a line not
    // complete within that time in all ends in TimedOut (bytes trickling in do not extend it).
    // A line longer than the host's own line limit is an Error.
    Status read_line(std::string& line, std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    int m_fd;
    char m_buf[8192];
    std::size_t m_pos = 0, m_len = 0;
    std::string m_partial;
    std::size_t m_max_line;
};

} // namespace qv::local
