#include "core/fs.hpp"

#include "core/unique_fd.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <ctime>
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

std::optional<long> atomic_temp_writer(std::string_view name)
{
    // "<file>.tmp-<pid>-<number>", <file> not empty.
    auto tag = name.rfind(".tmp-");
    if (tag == std::string_view::npos || tag == 0)
        return std::nullopt;
    std::string_view rest = name.substr(tag + 5);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 >= rest.size())
        return std::nullopt;
    auto all_digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 20 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view pid_text = rest.substr(0, dash);
    if (!all_digits(pid_text) || !all_digits(rest.substr(dash + 1)))
        return std::nullopt;
    long pid = 0;
    auto [ptr, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (ec != std::errc() || ptr != pid_text.data() + pid_text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

namespace {

    // When the process with that pid started, in seconds since the epoch; nullopt when there is
    // none (or it cannot be told).
    std::optional<double> process_start_time(long pid)
    {
        static const std::optional<double> boot = []() -> std::optional<double> {
            auto text = read_file_prefix("/proc/stat", 1 << 20);
            if (!text)
                return std::nullopt;
            auto at = text->find("\nbtime ");
            if (at == std::string::npos)
                return std::nullopt;
            return std::strtod(text->c_str() + at + 7, nullptr);
        }();
        if (!boot)
            return std::nullopt;
        auto stat = read_file_prefix("/proc/" + std::to_string(pid) + "/stat", 4096);
        if (!stat)
            return std::nullopt;
        // The command name may hold blanks and parentheses: fields are counted after the last ')'.
        auto close = stat->rfind(')');
        if (close == std::string::npos)
            return std::nullopt;
        std::string_view rest = std::string_view(*stat).substr(close + 1);
        // Field 22 (starttime) is the 20th after the name.
        for (int field = 3; field < 22; ++field) {
            auto blank = rest.find(' ', 1);
            if (blank == std::string_view::npos)
                return std::nullopt;
            rest.remove_prefix(blank);
        }
        rest.remove_prefix(1);
        unsigned long long ticks = 0;
        if (std::from_chars(rest.data(), rest.data() + rest.size(), ticks).ec != std::errc())
            return std::nullopt;
        const long hz = ::sysconf(_SC_CLK_TCK);
        return *boot + static_cast<double>(ticks) / static_cast<double>(hz > 0 ? hz : 100);
    }

    bool process_exists(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

} // namespace

std::size_t remove_atomic_leftovers(const fs::path& folder, std::chrono::seconds min_age)
{
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return 0;
    const long self = static_cast<long>(::getpid());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path path = it->path();
        auto pid = atomic_temp_writer(path.filename().native());
        if (!pid || *pid == self)
            continue;
        struct stat st;
        // Only a regular file of this user, never what a link points to.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
        bool gone;
        if (process_exists(*pid)) {
            // The pid was given to a process that started after the file was last written:
            // the writer is gone. A second of slack for the clocks' different grains.
            auto started = process_start_time(*pid);
            gone = started && *started > written + 1.0;
        } else {
            gone = static_cast<double>(std::time(nullptr)) - written >= static_cast<double>(min_age.count());
        }
        if (gone && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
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
