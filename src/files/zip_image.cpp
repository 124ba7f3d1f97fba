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
            std::size_t entries = static_cast<unsigned char>(z.m_map[p + 10])
                | (static_cast<std::size_t>(static_cast<unsigned char>(z.m_map[p + 11])) << 8);
            std::size_t directory = u32_at(z.view(), p + 16);
            if (directory < tail)
                TRYV(z.read_directory_in(directory, entries, tail));
            break;
        }
    }
    return z;
}

Result<void> ZipImage::read_directory_in(std::size_t pos, std::size_t entries, std::size_t end)
{
    // Only what the directory reader looks at is read in: each record's fixed part and its name,
    // entry after entry as the end record counts them. The end record may name any offset for
    // the directory (the start of a sparse file of gigabytes): what is read is bounded by what
    // that many entries can need, and stops at the first record that is not one.
    constexpr std::size_t kFixed = 46, kAhead = 4096;
    std::size_t done = pos; // [pos, done) is read in
    auto need = [&](std::size_t at, std::size_t len) -> Result<void> {
        std::size_t stop = std::min(at + len, end);
        if (at >= end || stop <= done)
            return {};
        std::size_t from = std::max(at, done);
        // A little more than asked, so a directory of small records costs a few reads; never
        // past the part at the end already read.
        std::size_t upto = std::min(end, std::max(stop, from + kAhead));
        TRYV(read_in(from, upto - from));
        done = upto;
        return {};
    };
    // A name that the directory reader refuses from its length is not read in either, nor
    // anything after it: what is read in stays within the bound of all names together.
    std::size_t names = 0;
    for (std::size_t i = 0; i < entries && pos < end; ++i) {
        TRYV(need(pos, kFixed));
        if (pos + kFixed > m_size || u32_at(view(), pos) != 0x02014B50)
            break;
        auto u16 = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(m_map[at]))
                | (static_cast<std::size_t>(static_cast<unsigned char>(m_map[at + 1])) << 8);
        };
        std::size_t name = u16(pos + 28), extra = u16(pos + 30), comment = u16(pos + 32);
        if (!refuse_zip_name_length(i, name, names))
            break;
        TRYV(need(pos + kFixed, name));
        pos += kFixed + name + extra + comment;
    }
    return {};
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
    , m_members(std::move(o.m_members))
    , m_data(std::move(o.m_data))
{
}

Result<void> ZipImage::read_in(std::size_t pos, std::size_t len)
{
    if (pos >= m_size)
        return {};
    len = std::min(len, m_size - pos);
    return pread_fully(m_fd.get(), m_map + pos, len, pos);
}

Result<void> ZipImage::read_at(std::size_t pos, char* to, std::size_t len) const
{
    if (pos > m_size || m_size - pos < len)
        return fail("truncated zip");
    return pread_fully(m_fd.get(), to, len, pos);
}

Result<void> ZipImage::read_local_headers(std::vector<ZipMember> members)
{
    m_members = std::move(members);
    m_data.clear();
    // The fixed part of each header is all that is kept. Headers closer together than kGap are
    // read in one read with what lies between, up to a window at a time, and that is let go
    // once their 30 bytes are taken: many small members cost a few reads, never more memory.
    constexpr std::size_t kHeader = 30, kGap = 64 * 1024;
    std::vector<std::size_t> order(m_members.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return m_members[a].offset < m_members[b].offset; });
    m_data.resize(m_members.size(), fail("truncated zip"));
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].offset >= m_size)
            m_data[i] = member_data_span(std::string_view(), m_size, m_members[i]);
    std::string window;
    for (std::size_t k = 0; k < order.size();) {
        std::size_t first = m_members[order[k]].offset;
        if (first >= m_size) {
            ++k;
            continue;
        }
        std::size_t end = std::min(m_size, first + kHeader), next = k + 1;
        for (; next < order.size(); ++next) {
            std::size_t at = m_members[order[next]].offset;
            if (at >= m_size || at > end + kGap || at + kHeader - first > kWindow)
                break;
            end = std::max(end, std::min(m_size, at + kHeader));
        }
        window.resize(end - first);
        TRYV(read_at(first, window.data(), window.size()));
        for (; k < next; ++k) {
            const ZipMember& m = m_members[order[k]];
            m_data[order[k]] = member_data_span(std::string_view(window).substr(m.offset - first, kHeader), m_size, m);
        }
    }
    return {};
}

Result<std::string_view> ZipImage::member_data(std::size_t i) const
{
    const auto& span = m_data.at(i);
    if (!span)
        return tl::unexpected(span.error());
    return view().substr(span->first, span->second);
}

Result<void> ZipImage::refuse_shared_records() const
{
    std::vector<MemberRecord> records;
    records.reserve(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (m_data[i])
            records.push_back({ m_members[i].offset, m_data[i]->first + m_data[i]->second, &m_members[i] });
    return refuse_overlapping_records(std::move(records));
}

Result<std::string_view> ZipImage::read(std::string_view part, ZipWindow& window) const
{
    if (part.empty())
        return std::string_view();
    std::size_t pos = static_cast<std::size_t>(part.data() - m_map);
    if (pos < window.pos || pos + part.size() > window.pos + window.bytes.size()) {
        std::size_t len = std::min(std::max(part.size(), kWindow), m_size - std::min(pos, m_size));
        window.bytes.resize(len);
        window.pos = pos;
        if (auto r = read_at(pos, window.bytes.data(), len); !r) {
            window.bytes.clear();
            return tl::unexpected(r.error());
        }
        if (len < part.size())
            return fail("truncated zip");
    }
    return std::string_view(window.bytes).substr(pos - window.pos, part.size());
}

Result<void> ZipImage::read_in_pieces(
    std::string_view part, ZipWindow& window, const std::function<Result<void>(std::string_view)>& take) const
{
    for (std::size_t at = 0; at < part.size(); at += kWindow)
        TRYV(take(TRY(read(part.substr(at, kWindow), window))));
    return {};
}

InflateSource ZipImage::source(std::string_view part) const
{
    std::size_t pos = static_cast<std::size_t>(part.data() - m_map), end = pos + part.size();
    return [this, pos, end](char* to, std::size_t room) mutable -> Result<std::size_t> {
        std::size_t n = std::min(room, end - pos);
        TRYV(read_at(pos, to, n));
        pos += n;
        return n;
    };
}

Result<std::string> ZipImage::read_member(std::size_t i, std::size_t max_size) const
{
    auto part = TRY(member_data(i));
    return read_member_from(m_members.at(i), part.size(), source(part), max_size);
}

} // namespace qv::files
