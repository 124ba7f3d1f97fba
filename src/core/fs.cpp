#include "core/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {
    struct Fd {
        int fd = -1;
        ~Fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
}

Result<void> write_file_atomic(const fs::path& path, std::string_view content, unsigned mode, bool keep_mode)
{
    if (keep_mode) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
    }
    static thread_local std::mt19937_64 rng { std::random_device {}() };
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() & 0xffffffffu);
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f.fd < 0)
        return fail_os(errno);
    ::fchmod(f.fd, mode); // not narrowed by the umask
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(f.fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::unlink(tmp.c_str());
            return fail_os(e);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(f.fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail_os(e);
    }
    ::close(f.fd);
    f.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail_os(e);
    }
    // Make the rename itself durable.
    Fd dir;
    auto parent = path.parent_path();
    dir.fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0)
        ::fsync(dir.fd);
    return {};
}

Result<std::string> read_file_prefix(const fs::path& path, std::size_t max_bytes, bool* truncated)
{
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        return fail_os(errno);
    std::string out;
    char buf[65536];
    for (;;) {
        std::size_t want = sizeof buf;
        if (max_bytes != std::string::npos && out.size() + want > max_bytes + 1)
            want = max_bytes + 1 - out.size();
        if (want == 0)
            break;
        ssize_t n = ::read(f.fd, buf, want);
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

Result<std::string> read_file(const fs::path& path) { return read_file_prefix(path, std::string::npos); }

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        if (i + len > n)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s)
{
    if (is_valid_utf8(s))
        return std::string(s);
    // One U+FFFD for each invalid sequence: the longest start of a character that could still
    // have been completed, or a single byte that starts none (so "ab" followed by the first
    // two bytes of a three-byte character gives "ab" and one U+FFFD).
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c == 0xE0)
            need = 2, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            need = 2;
        else if (c == 0xED)
            need = 2, hi = 0x9F;
        else if (c == 0xF0)
            need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need = 3;
        else if (c == 0xF4)
            need = 3, hi = 0x8F;
        std::size_t k = 1;
        while (k <= need && i + k < n) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF))
                break;
            ++k;
        }
        if (need > 0 && k == need + 1)
            out.append(s.substr(i, k));
        else
            out += "\xEF\xBF\xBD";
        i += k;
    }
    return out;
}

std::string path_to_utf8(const fs::path& p) { return to_valid_utf8(p.native()); }

} // namespace qv
