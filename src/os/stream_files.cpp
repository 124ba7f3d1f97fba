#include "os/stream_files.hpp"

#include "core/encode.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::os {

namespace {

    constexpr std::string_view kPartSuffix = ".part";
    // Longest file name the file systems in use take.
    constexpr std::size_t kMaxName = NAME_MAX;
    // How many symbolic links a chain may hold before it counts as a loop, as the system counts.
    constexpr int kMaxLinks = 40;

    // The first `max` bytes of a name, never ending inside a UTF-8 sequence.
    std::string_view cut_name(std::string_view name, std::size_t max)
    {
        if (name.size() <= max)
            return name;
        std::size_t end = max;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        return name.substr(0, end);
    }

} // namespace

Result<PartFile> PartFile::create_in(const fs::path& folder, std::string_view name)
{
    std::string_view stem = name.ends_with(kPartSuffix) ? name.substr(0, name.size() - kPartSuffix.size()) : name;
    for (int attempt = 0;; ++attempt) {
        const std::string tag = "." + secure_random_hex(4) + std::string(kPartSuffix);
        fs::path path = folder / (std::string(cut_name(stem, kMaxName - tag.size())) + tag);
        // Private while it is written: it may replace a private file of the person's.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return PartFile(std::move(path), fd);
        // Another download drew the same tag: draw again.
        if (errno != EEXIST || attempt >= 8)
            return fail(last_os_error());
    }
}

Result<fs::path> write_through_links(const fs::path& path)
{
    fs::path at = path;
    for (int links = 0;; ++links) {
        struct stat st { };
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return at; // a new file, or the missing end of a chain of links
            return fail(last_os_error());
        }
        if (!S_ISLNK(st.st_mode))
            return at;
        if (links >= kMaxLinks)
            return fail(os_error_text(ELOOP));
        std::error_code ec;
        fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return fail(os_error_text(ec.value()));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
}

PartFile::PartFile(PartFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(other.m_fd)
{
    other.m_fd = -1;
}

PartFile::~PartFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> PartFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> PartFile::close()
{
    if (m_fd < 0)
        return {};
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return fail(last_os_error());
    return {};
}

void PartFile::discard()
{
    (void)close();
    std::error_code ec;
    fs::remove(m_path, ec);
}

Result<void> PartFile::move_to(const fs::path& target)
{
    TRYV(close());
    return move_into_place(m_path, target);
}

Result<std::shared_ptr<FileReader>> FileReader::open(const fs::path& path)
{
    // Callers looked at the path before; a named pipe put in its place meanwhile must not hold
    // the open until some writer came. What is not a regular file has no content to send: it
    // reads as empty.
    struct stat st { };
    auto opened = open_no_wait(AT_FDCWD, path.c_str(), true, st);
    if (!opened)
        return fail(opened.error().message);
    if (S_ISDIR(st.st_mode))
        return fail(os_error_text(EISDIR));
    std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return std::make_shared<FileReader>(opened->release(), size);
}

FileReader::~FileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<std::size_t> FileReader::read_at(std::uint64_t offset, char* buffer, std::size_t max)
{
    while (true) {
        ssize_t n = ::pread(m_fd, buffer, max, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && max > 0)) {
            std::lock_guard lock(m_mutex);
            // A file that ends before the size it had when it was opened was changed while it
            // was sent.
            m_error = n < 0 ? last_os_error() : "the file became shorter while it was sent";
            return std::nullopt;
        }
        return static_cast<std::size_t>(n);
    }
}

std::optional<std::string> FileReader::read_error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

} // namespace qv::os
