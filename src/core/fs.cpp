#include "core/fs.hpp"

#include "core/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

Result<void> write_fully(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

namespace {

    // The process's file mode creation mask, read without changing it (umask() would change it
    // for every thread while it is being read).
    unsigned process_umask()
    {
        auto status = read_file_prefix("/proc/self/status", 1 << 16);
        if (status) {
            auto at = status->find("\nUmask:");
            if (at != std::string::npos) {
                unsigned mask = 0;
                for (std::size_t i = at + 7; i < status->size() && (*status)[i] != '\n'; ++i) {
                    char c = (*status)[i];
                    if (c >= '0' && c <= '7')
                        mask = mask * 8 + static_cast<unsigned>(c - '0');
                }
                return mask & 0777;
            }
        }
        return 022;
    }

} // namespace

unsigned replacement_mode(const fs::path& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0)
        return st.st_mode & 0777;
    return 0666 & ~process_umask();
}

Result<void> move_into_place(const fs::path& from, const fs::path& to, std::optional<unsigned> mode)
{
    const unsigned bits = mode.value_or(replacement_mode(to));
    UniqueFd f(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!f)
        return fail_os(errno);
    if (::fchmod(f.get(), bits) != 0)
        return fail_os(errno);
    f.reset();
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail_os(errno);
    return {};
}

Result<void> write_file_atomic(
    const fs::path& path, std::string_view content, std::optional<unsigned> wanted, bool keep_mode)
{
    unsigned mode;
    struct stat st;
    if (!wanted)
        mode = replacement_mode(path);
    else if (keep_mode && ::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 0777;
    else
        mode = *wanted;
    static thread_local std::mt19937_64 rng { std::random_device {}() };
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() & 0xffffffffu);
    UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!f)
        return fail_os(errno);
    ::fchmod(f.get(), mode); // not narrowed by the umask
    if (auto written = write_fully(f.get(), content); !written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (::fsync(f.get()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail_os(e);
    }
    f.reset();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail_os(e);
    }
    // Make the rename itself durable.
    auto parent = path.parent_path();
    UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return {};
}

Result<std::string> read_file_prefix(const fs::path& path, std::size_t max_bytes, bool* truncated)
{
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f)
        return fail_os(errno);
    return read_fd_prefix(f.get(), max_bytes, truncated);
}

Result<std::string> read_fd_prefix(int fd, std::size_t max_bytes, bool* truncated)
{
    std::string out;
    char buf[65536];
    for (;;) {
        std::size_t want = sizeof buf;
        if (max_bytes != std::string::npos && out.size() + want > max_bytes + 1)
            want = max_bytes + 1 - out.size();
        if (want == 0)
            break;
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    bool more = max_bytes != std::string::npos && out.size() > max_bytes;
    if (more)
        out.resize(max_bytes);
    if (truncated)
        *truncated = more;
    return out;
}

Result<UniqueFd> open_no_wait(int dirfd, const char* path, bool follow_last, struct stat& st)
{
    UniqueFd f(::openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_last ? 0 : O_NOFOLLOW)));
    if (!f || ::fstat(f.get(), &st) != 0)
        return fail_os(errno);
    if (S_ISREG(st.st_mode)) {
        int flags = ::fcntl(f.get(), F_GETFL);
        if (flags < 0 || ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return fail_os(errno);
    }
    return f;
}

Result<UniqueFd> open_regular(int dirfd, const char* path, bool follow_last, struct stat* st)
{
    struct stat own;
    struct stat& s = st ? *st : own;
    UniqueFd f = TRY(open_no_wait(dirfd, path, follow_last, s));
    if (!S_ISREG(s.st_mode))
        return fail(kNotRegularFile);
    return f;
}

Result<std::string> read_file(const fs::path& path) { return read_file_prefix(path, std::string::npos); }

std::string path_to_utf8(const fs::path& p) { return to_valid_utf8(p.native()); }

} // namespace qv
