// Files streamed to and from the network: a download's temporary file, written as bytes arrive
// and moved into place only when complete, and a file read piece by piece while it is sent.
#pragma once

#include "core/fs.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::os {

// The temporary file of a download. Closing or destroying it leaves the file on disk; only
// discard() removes it.
class PartFile {
public:
    // Creates the file, replacing any file of that name. Fails with the system's error text.
    static Result<PartFile> create(const fs::path& path);
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    ~PartFile();

    const fs::path& path() const { return m_path; }
    // Writes every byte; fails with the system's error text.
    Result<void> write(std::string_view bytes);
    // Closes the file, reporting a failed close (the last chance to hear of a failed write).
    Result<void> close();
    // Closes and deletes the file; a failure to delete is not reported.
    void discard();
    // Closes, then renames the file over `target` (replacing what is there).
    Result<void> move_to(const fs::path& target);

private:
    PartFile(fs::path path, int fd)
        : m_path(std::move(path))
        , m_fd(fd)
    {
    }
    fs::path m_path;
    int m_fd = -1;
};

// A file sent while it is read: its size is fixed when it is opened, and a read failure is
// kept so the caller can name it after the transfer stopped.
class FileReader {
public:
    // Fails with the system's error text.
    static Result<std::shared_ptr<FileReader>> open(const fs::path& path);
    ~FileReader();

    std::uint64_t size() const { return m_size; }
    // Reads up to `max` bytes at `offset`: the count, or nullopt after a failure (kept for
    // read_error). Ending before the size the file had when it was opened is a failure.
    std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t max);
    // The system's error text of a failed read, if one failed.
    std::optional<std::string> read_error() const;

    explicit FileReader(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_error;
};

} // namespace qv::os
