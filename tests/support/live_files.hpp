// Reading files that another process changes or ends while a test reads them: a log a stand-in
// tool appends to, a /proc entry of a process that may end meanwhile. Neither reader throws: a
// stream reader of a /proc entry whose process ends mid-read throws from inside the test, where
// it ends the whole test program if a thread of the test is still running.
#pragma once

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace qv::test {

// What the file holds, or as much as could be read before it went away (nothing when it could
// not be opened).
inline std::string whole_text(const std::filesystem::path& file)
{
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// A writer's bytes reach a file a page at a time, so a line that crosses a page boundary can
// show its start without its end.
// The lines the writer has finished (each ended by a line feed), without their line feeds; a
// last line still being written is left for the next read.
inline std::vector<std::string> finished_lines(const std::filesystem::path& file)
{
    std::string text = whole_text(file);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The text as a whole decimal number, or none (never an exception).
inline std::optional<long> whole_number(std::string_view text)
{
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace qv::test
