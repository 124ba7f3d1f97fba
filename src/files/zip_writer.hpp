// Writing ZIP archives: stored members with CRC-32 and DOS times, the classic layout of local
// headers, central directory and end record, without ZIP64 records, data descriptors, extra
// fields or comments. Members are streamed into a temporary file beside the target, which is
// renamed over the target only once the archive is complete, so a failed or interrupted run
// never leaves a half-written archive under the final name.
#pragma once

#include "core/result.hpp"
#include "files/path_ops.hpp"
#include "files/unique_fd.hpp"
#include "shell/pending_ops.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qv::files {

// Bounds of the classic format: 32-bit sizes and offsets, a 16-bit member count and 16-bit
// name lengths. An archive that would pass them is refused instead of written corrupt.
inline constexpr std::uint64_t kZipMaxArchiveBytes = 0xFFFFFFFFull;
inline constexpr std::size_t kZipMaxMembers = 65535;

// DOS time and date of whole seconds since 1970 (UTC, no time-zone conversion); times before
// 1970 count as 1970-01-01 00:00:00; only the year is clamped (1980..2107).
std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::int64_t unix_seconds);

struct ZipEntry {
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t size = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

// Why adding to an archive failed: reading the source, or writing the archive.
struct ZipFailure {
    bool writing = false;
    std::string cause;
};

class ZipWriter {
public:
    // Opens a fresh temporary file in the folder of dest (nothing is created at dest itself).
    static Result<ZipWriter> create_for(const std::string& dest);
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) = delete;
    ~ZipWriter(); // removes the temporary file unless commit() succeeded

    // Adds root joined with rel, members named after rel. Links are taken as what they lead
    // to: a file's bytes, a folder's contents. Left out, and named in skipped(): a link that
    // leads nowhere or round in a circle of links, pipes, devices and sockets (or links to
    // them), and a folder that already lies on the way down to it (a link back to a folder
    // above, which would lead round for ever). A folder with nothing packed below it is stored
    // as a member of its own ("rel/"); others get none. Listing order is kept.
    tl::expected<void, ZipFailure> add_path(const std::string& root, const std::string& rel);
    // The member paths of what was left out inside the folders added.
    const std::vector<std::string>& skipped() const { return m_skipped; }
    // Appends the central directory and the end record, then renames the file onto dest,
    // replacing what was there. The error is the cause.
    Result<void> commit();
    // The same, but to the first free name of names in dest's folder, never replacing: a name
    // somebody takes meanwhile (another compress of the same folder) gives the next one.
    // Answers the path used.
    Result<std::string> commit_free(const NameAt& names);

    const std::vector<ZipEntry>& entries() const { return m_entries; }

private:
    ZipWriter(UniqueFd fd, std::string temp, std::string dest);
    // Appends a local header (CRC and sizes zero, filled in later) and its entry; gives the
    // header's offset.
    tl::expected<std::uint64_t, ZipFailure> put_local_header(
        const std::string& name, std::int64_t mtime, std::uint64_t declared_size);
    tl::expected<void, ZipFailure> add_file(
        int fd, const std::string& rel, std::int64_t mtime, std::uint64_t declared_size);
    tl::expected<void, ZipFailure> add_folder(const std::string& rel, std::int64_t mtime);
    tl::expected<void, ZipFailure> add_opened_file(int fd, const std::string& rel);
    tl::expected<void, ZipFailure> add_dir(UniqueFd folder, const std::string& rel);
    Result<void> append(const void* data, std::size_t n);
    // Appends the central directory and the end record and closes the file.
    Result<void> finish();
    Result<void> flush();

    UniqueFd m_fd;
    std::string m_temp;
    std::string m_dest;
    dev_t m_temp_dev = 0;
    ino_t m_temp_ino = 0;
    std::vector<unsigned char> m_buf;
    std::uint64_t m_flushed = 0; // bytes already written to the file
    std::vector<ZipEntry> m_entries;
    std::vector<std::string> m_skipped;
    std::size_t m_linked_folders = 0; // folders entered through links
    bool m_committed = false;
    // The journal that names the temporary file until it is committed or removed.
    std::shared_ptr<qv::PendingOp> m_op;
};

// Member name of a relative path: invalid UTF-8 replaced, every "\" turned into "/".
std::string zip_member_name(const std::string& rel);

} // namespace qv::files
