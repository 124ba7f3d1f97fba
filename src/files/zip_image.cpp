#include "files/zip_image.hpp"

#include "files/path_text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {

namespace {
    // How far back from the end the end record may start (its comment is at most 65535 bytes).
    constexpr std::size_t kEndSearch = 65558;

    Result<void> pread_fully(int fd, char* to, std::size_t len, std::size_t pos)
    {
        while (len > 0) {
            ssize_t n = ::pread(fd, to, len, static_cast<off_t>(pos));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail_os(errno);
            }
            if (n == 0)
                return fail("truncated zip"); // the file got shorter
            to += n;
            pos += static_cast<std::size_t>(n);
            len -= static_cast<std::size_t>(n);
        }
        return {};
    }

    std::uint32_t u32_at(std::string_view v, std::size_t pos)
    {
        auto b = reinterpret_cast<const unsigned char*>(v.data() + pos);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
}

Result<ZipImage> ZipImage::open(const std::string& path)
{
    if (has_nul(path))
        return fail_os(EINVAL);
    ZipImage z;
    // Opened without waiting: a named pipe would otherwise hold the open until a writer came.
    z.m_fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!z.m_fd)
        return fail_os(errno);
    struct stat st;
    if (::fstat(z.m_fd.get(), &st) != 0)
        return fail_os(errno);
    if (S_ISDIR(st.st_mode))
        return fail_os(EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    if (st.st_size <= 0)
        return z;
    z.m_size = static_cast<std::size_t>(st.st_size);
    // Address space only: pages never read in are never backed by memory.
    void* map = ::mmap(nullptr, z.m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) {
        z.m_size = 0;
        return fail_os(errno);
    }
    z.m_map = static_cast<char*>(map);

    // The end record lies in the last kEndSearch bytes; the central directory runs from the
    // offset it names to the end record.
    std::size_t tail = z.m_size > kEndSearch ? z.m_size - kEndSearch : 0;
    TRYV(z.read_in(tail, z.m_size - tail));
    if (z.m_size < 22)
        return z;
    for (std::size_t p = z.m_size - 22 + 1; p-- > tail;) {
        if (u32_at(z.view(), p) == 0x06054B50) {
            std::size_t directory = u32_at(z.view(), p + 16);
            if (directory < tail)
                TRYV(z.read_in(directory, tail - directory));
            break;
        }
    }
    return z;
}

ZipImage::~ZipImage()
{
    if (m_map)
        ::munmap(m_map, m_size);
}

ZipImage::ZipImage(ZipImage&& o) noexcept
    : m_fd(std::move(o.m_fd))
    , m_map(std::exchange(o.m_map, nullptr))
    , m_size(std::exchange(o.m_size, 0))
{
}

Result<void> ZipImage::read_in(std::size_t pos, std::size_t len)
{
    if (pos >= m_size)
        return {};
    len = std::min(len, m_size - pos);
    return pread_fully(m_fd.get(), m_map + pos, len, pos);
}

Result<void> ZipImage::read_local_headers(const std::vector<ZipMember>& members)
{
    // Each header's fixed part and, usually, its name and extra field. Headers closer together
    // than kGap are read in one read with what lies between: many small members cost a few
    // reads, and their data is then at hand too.
    constexpr std::size_t kSlack = 64, kGap = 64 * 1024;
    auto guess = [](const ZipMember& m) { return 30 + m.raw_name.size() + kSlack; };
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(members.size());
    for (const auto& m : members)
        if (m.offset < m_size)
            spans.emplace_back(m.offset, std::min<std::size_t>(m_size, m.offset + guess(m)));
    std::sort(spans.begin(), spans.end());
    m_read.clear();
    for (const auto& s : spans) {
        if (!m_read.empty() && s.first <= m_read.back().second + kGap)
            m_read.back().second = std::max(m_read.back().second, s.second);
        else
            m_read.push_back(s);
    }
    for (const auto& r : m_read)
        TRYV(read_in(r.first, r.second - r.first));
    // A header whose name and extra field run past the guess.
    auto v = view();
    for (const auto& m : members) {
        if (m.offset >= m_size || m_size - m.offset < 30)
            continue;
        std::size_t names = (v[m.offset + 26] & 0xFF) + ((v[m.offset + 27] & 0xFF) << 8) + (v[m.offset + 28] & 0xFF)
            + ((v[m.offset + 29] & 0xFF) << 8);
        if (30 + names > guess(m))
            TRYV(read_in(m.offset + guess(m), 30 + names - guess(m)));
    }
    return {};
}

Result<std::string_view> ZipImage::read(std::string_view part, std::string& buffer) const
{
    if (part.empty())
        return std::string_view();
    std::size_t pos = static_cast<std::size_t>(part.data() - m_map);
    auto after = std::upper_bound(m_read.begin(), m_read.end(), std::pair(pos, m_size));
    if (after != m_read.begin() && std::prev(after)->second >= pos + part.size())
        return part;
    if (buffer.size() < part.size())
        buffer.resize(part.size());
    TRYV(pread_fully(m_fd.get(), buffer.data(), part.size(), pos));
    return std::string_view(buffer.data(), part.size());
}

} // namespace qv::files
