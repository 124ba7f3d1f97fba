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
    // Creates a new file in `folder` for a download whose temporary name would be `name`
    // (ending in ".part"): a random tag goes in before ".part" ("app.bin.part" becomes
    // "app.bin.3f9c02ab.part"), and the name is shortened to fit the system's limit. The file is
    // created exclusively, so it is never a file someone already has there, nor a link, and two
    // downloads of the same name never share one; only its owner may read it until it is moved.
    // Fails with the system's error text.
    static Result<PartFile> create_in(const fs::path& folder, std::string_view name);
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
    // Closes, then renames the file over `target` (replacing what is there), with the mode of
    // the file it replaces, or a new file's (core/fs.hpp's replacement_mode).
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

// The file a save to `path` writes: `path` itself, or, when it is a symbolic link, the file
// the chain of links finally names (which need not exist yet), so replacing it keeps the
// person's link. Fails with the system's error text (a loop of links among them).
Result<fs::path> write_through_links(const fs::path& path);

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
