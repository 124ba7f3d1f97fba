#include "files/zip_writer.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "files/crc32.hpp"
#include "files/path_text.hpp"
#include "files/pending_ops.hpp"
#include "files/tree_walk.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {

namespace {
    constexpr std::size_t kBufferBytes = 1u << 20;

    void put16(unsigned char* p, std::uint32_t v)
    {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
    void put32(unsigned char* p, std::uint32_t v)
    {
        put16(p, v & 0xFFFF);
        put16(p + 2, v >> 16);
    }

    // Days since 1970-01-01 to a proleptic Gregorian date.
    void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
    {
        z += 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const auto doe = static_cast<unsigned>(z - era * 146097);
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        y = static_cast<std::int64_t>(yoe) + era * 400;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const unsigned mp = (5 * doy + 2) / 153;
        d = doy - (153 * mp + 2) / 5 + 1;
        m = mp < 10 ? mp + 3 : mp - 9;
        if (m <= 2)
            ++y;
    }

    tl::unexpected<ZipFailure> read_failure(int err)
    {
        return tl::unexpected(ZipFailure { false, os_error_text(err) });
    }
    tl::unexpected<ZipFailure> read_failure(const Error& e) { return tl::unexpected(ZipFailure { false, e.message }); }
    tl::unexpected<ZipFailure> write_failure(std::string cause)
    {
        return tl::unexpected(ZipFailure { true, std::move(cause) });
    }

    std::string join_rel(const std::string& rel, const char* name)
    {
        return rel.empty() ? std::string(name) : rel + "/" + name;
    }
}

std::pair<std::uint16_t, std::uint16_t> dos_time_date(std::int64_t secs)
{
    if (secs < 0)
        secs = 0;
    std::int64_t days = secs / 86400, rest = secs % 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    auto hours = static_cast<unsigned>(rest / 3600), minutes = static_cast<unsigned>(rest % 3600 / 60),
         seconds = static_cast<unsigned>(rest % 60);
    std::int64_t yf = y - 1980;
    if (yf < 0)
        yf = 0;
    if (yf > 127)
        yf = 127;
    auto time = static_cast<std::uint16_t>(hours * 2048 + minutes * 32 + seconds / 2);
    auto date = static_cast<std::uint16_t>(static_cast<unsigned>(yf) * 512 + m * 32 + d);
    return { time, date };
}

std::string zip_member_name(const std::string& rel)
{
    std::string name = to_valid_utf8(rel);
    for (auto& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

Result<ZipWriter> ZipWriter::create_for(const std::string& dest)
{
    if (has_nul(dest))
        return fail_os(EINVAL);
    auto parent = parent_of(dest);
    auto name = last_component(dest);
    if (!parent || !name)
        return fail_os(EISDIR);
    // A hidden name in the target's own folder, so the final rename stays on one volume. The
    // target's name is cut (at a character boundary) so the temporary one stays within the
    // longest name a folder entry may have, whatever the target's length.
    std::string stem = *name;
    constexpr std::size_t kAround = 15; // ".", ".", eight hex digits, ".part"
    if (stem.size() > NAME_MAX - kAround) {
        std::size_t cut = NAME_MAX - kAround;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    auto op = std::make_shared<PendingOp>();
    for (int attempt = 0;; ++attempt) {
        std::string leaf = "." + stem + "." + secure_random_hex(4) + ".part";
        std::string temp = join_path(*parent, leaf);
        op->note_partial(parent->empty() ? "." : *parent, leaf);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 16)
                continue;
            return fail_os(errno);
        }
        UniqueFd owned(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::unlink(temp.c_str());
            return fail_os(err);
        }
        ZipWriter w(std::move(owned), temp, dest);
        w.m_op = std::move(op);
        w.m_temp_dev = st.st_dev;
        w.m_temp_ino = st.st_ino;
        return w;
    }
}

ZipWriter::ZipWriter(UniqueFd fd, std::string temp, std::string dest)
    : m_fd(std::move(fd))
    , m_temp(std::move(temp))
    , m_dest(std::move(dest))
{
    m_buf.reserve(kBufferBytes + 64 * 1024);
}

ZipWriter::ZipWriter(ZipWriter&& o) noexcept
    : m_fd(std::move(o.m_fd))
    , m_temp(std::move(o.m_temp))
    , m_dest(std::move(o.m_dest))
    , m_temp_dev(o.m_temp_dev)
    , m_temp_ino(o.m_temp_ino)
    , m_buf(std::move(o.m_buf))
    , m_flushed(o.m_flushed)
    , m_entries(std::move(o.m_entries))
    , m_skipped(std::move(o.m_skipped))
    , m_linked_folders(o.m_linked_folders)
    , m_committed(o.m_committed)
    , m_op(std::move(o.m_op))
{
    o.m_committed = true; // the moved-from writer owns no file any more
}

ZipWriter::~ZipWriter()
{
    if (!m_committed && !m_temp.empty()) {
        m_fd.reset();
        ::unlink(m_temp.c_str());
    }
}

Result<void> ZipWriter::flush()
{
    std::size_t off = 0;
    while (off < m_buf.size()) {
        ssize_t n = ::write(m_fd.get(), m_buf.data() + off, m_buf.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    m_flushed += m_buf.size();
    m_buf.clear();
    return {};
}

Result<void> ZipWriter::append(const void* data, std::size_t n)
{
    auto p = static_cast<const unsigned char*>(data);
    m_buf.insert(m_buf.end(), p, p + n);
    if (m_buf.size() >= kBufferBytes)
        return flush();
    return {};
}

tl::expected<std::uint64_t, ZipFailure> ZipWriter::put_local_header(
    const std::string& name, std::int64_t mtime, std::uint64_t declared_size)
{
    stall_point("compress-member");
    if (name.size() > 0xFFFF)
        return write_failure("the name " + name.substr(0, 60) + "… is too long for a ZIP archive");
    if (m_entries.size() >= kZipMaxMembers)
        return write_failure("a ZIP archive cannot hold more than 65,535 files");
    const std::uint64_t offset = m_flushed + m_buf.size();
    // Checked against the size the file declares before anything is written, and again while
    // it is read, in case it grows.
    if (offset + 30 + name.size() + declared_size > kZipMaxArchiveBytes)
        return write_failure("the archive would be larger than 4 GiB, the most a ZIP archive can hold");
    auto [time, date] = dos_time_date(mtime);

    unsigned char h[30] = {};
    put32(h, 0x04034B50);
    put16(h + 4, 20);
    put16(h + 10, time);
    put16(h + 12, date);
    put16(h + 26, static_cast<std::uint32_t>(name.size()));
    if (auto r = append(h, sizeof h); !r)
        return write_failure(r.error().message);
    if (auto r = append(name.data(), name.size()); !r)
        return write_failure(r.error().message);
    m_entries.push_back(ZipEntry { name, static_cast<std::uint32_t>(offset), 0, 0, time, date });
    return offset;
}

tl::expected<void, ZipFailure> ZipWriter::add_folder(const std::string& rel, std::int64_t mtime)
{
    auto r = put_local_header(zip_member_name(rel) + "/", mtime, 0);
    if (!r)
        return tl::unexpected(r.error());
    return {};
}

tl::expected<void, ZipFailure> ZipWriter::add_file(
    int fd, const std::string& rel, std::int64_t mtime, std::uint64_t declared_size)
{
    const std::string name = zip_member_name(rel);
    auto header = put_local_header(name, mtime, declared_size);
    if (!header)
        return tl::unexpected(header.error());
    const std::uint64_t offset = *header;

    // The data is streamed through the buffer; CRC and size go into the header afterwards.
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    for (;;) {
        if (m_buf.capacity() - m_buf.size() < 64 * 1024) {
            if (auto r = flush(); !r)
                return write_failure(r.error().message);
        }
        std::size_t at = m_buf.size();
        std::size_t room = m_buf.capacity() - at;
        m_buf.resize(m_buf.capacity());
        ssize_t n = ::read(fd, m_buf.data() + at, room);
        if (n < 0) {
            int err = errno;
            m_buf.resize(at);
            if (err == EINTR)
                continue;
            return read_failure(err);
        }
        m_buf.resize(at + static_cast<std::size_t>(n));
        if (n == 0)
            break;
        crc = crc32_update(crc, m_buf.data() + at, static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
        if (offset + 30 + name.size() + size > kZipMaxArchiveBytes)
            return write_failure("the archive would be larger than 4 GiB, the most a ZIP archive can hold");
        if (m_buf.size() >= kBufferBytes) {
            if (auto r = flush(); !r)
                return write_failure(r.error().message);
        }
    }

    unsigned char fields[12];
    put32(fields, crc);
    put32(fields + 4, static_cast<std::uint32_t>(size));
    put32(fields + 8, static_cast<std::uint32_t>(size));
    const std::uint64_t at = offset + 14;
    if (at >= m_flushed && at + sizeof fields <= m_flushed + m_buf.size()) {
        std::memcpy(m_buf.data() + (at - m_flushed), fields, sizeof fields);
    } else {
        if (auto r = flush(); !r)
            return write_failure(r.error().message);
        if (::pwrite(m_fd.get(), fields, sizeof fields, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof fields))
            return write_failure(os_error_text(errno));
    }
    m_entries.back().crc32 = crc;
    m_entries.back().size = static_cast<std::uint32_t>(size);
    return {};
}

tl::expected<void, ZipFailure> ZipWriter::add_opened_file(int fd, const std::string& rel)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return read_failure(errno);
    // The archive being written may lie inside the folder being packed, or a link may lead to it.
    if (st.st_dev == m_temp_dev && st.st_ino == m_temp_ino)
        return {};
    // Looked at as a file a moment ago, but something else by the time it was opened (a pipe
    // put in its place): left out, and named like any other pipe.
    if (!S_ISREG(st.st_mode)) {
        m_skipped.push_back(rel);
        return {};
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return add_file(fd, rel, st.st_mtim.tv_sec, static_cast<std::uint64_t>(st.st_size));
}

tl::expected<void, ZipFailure> ZipWriter::add_dir(UniqueFd folder, const std::string& rel)
{
    struct stat top;
    if (::fstat(folder.get(), &top) != 0)
        return read_failure(errno);
    // A walk that holds few folders open whatever the depth. For the folder at depth i: rels[i]
    // is its member path, mtimes[i] its modification time and members[i] the number of members
    // the archive had when it was entered; a folder left with none below it is stored as a
    // member of its own, so empty folders come out of the archive too.
    auto walk = FolderWalk::start(std::move(folder));
    if (!walk)
        return read_failure(walk.error());
    std::vector<std::string> rels { rel };
    std::vector<std::int64_t> mtimes { top.st_mtim.tv_sec };
    std::vector<std::size_t> members { m_entries.size() };
    auto leave_folders_below = [&](std::size_t depth) -> tl::expected<void, ZipFailure> {
        while (rels.size() > depth) {
            if (m_entries.size() == members.back())
                if (auto r = add_folder(rels.back(), mtimes.back()); !r)
                    return r;
            rels.pop_back();
            mtimes.pop_back();
            members.pop_back();
        }
        return {};
    };
    for (;;) {
        auto entry = walk->next();
        if (!entry)
            return read_failure(entry.error());
        if (!*entry)
            return leave_folders_below(0);
        if (auto r = leave_folders_below(walk->depth() + 1); !r)
            return r;
        const int dir = (*entry)->dirfd;
        const char* name = (*entry)->name.c_str();
        std::string child = join_rel(rels.back(), name);
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return read_failure(errno);
        bool link = S_ISLNK(st.st_mode);
        // A link is packed as what it leads to; one that leads nowhere (or round in a circle of
        // links) holds nothing to pack, and is named among what was left out.
        if (link && ::fstatat(dir, name, &st, 0) != 0) {
            m_skipped.push_back(std::move(child));
            continue;
        }
        if (S_ISDIR(st.st_mode) && !link) {
            // A volume mounted inside the folder is not packed, as copy, size and delete never
            // enter one either: it is stored as the empty folder it is mounted on, and named.
            struct stat here;
            if (::fstat(dir, &here) != 0)
                return read_failure(errno);
            if (is_other_volume(dir, name, st, here.st_dev)) {
                if (auto r = add_folder(child, st.st_mtim.tv_sec); !r)
                    return r;
                m_skipped.push_back(std::move(child));
                continue;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            // Links that each lead to the same folders again (not round, but branching) could
            // make the walk endless in all but name: a bound as wide as an archive.
            if (link && ++m_linked_folders > kZipMaxMembers)
                return tl::unexpected(ZipFailure { false, "its links lead to more than 65,535 folders" });
            auto entered = walk->enter(link);
            if (!entered)
                return read_failure(entered.error());
            if (*entered == FolderWalk::Entered::Loop) {
                m_skipped.push_back(std::move(child)); // it leads back into a folder being packed
            } else {
                rels.push_back(std::move(child));
                mtimes.push_back(st.st_mtim.tv_sec);
                members.push_back(m_entries.size());
            }
        } else if (S_ISREG(st.st_mode)) {
            // Without blocking: the entry may have been swapped for a pipe since it was looked at.
            UniqueFd f(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link ? 0 : O_NOFOLLOW)));
            if (!f)
                return read_failure(errno);
            if (auto r = add_opened_file(f.get(), child); !r)
                return r;
        } else {
            // Sockets, pipes and devices hold no file to pack (reading a pipe could block for
            // ever): left out, and named.
            m_skipped.push_back(std::move(child));
        }
    }
}

tl::expected<void, ZipFailure> ZipWriter::add_path(const std::string& root, const std::string& rel)
{
    std::string full = root.empty() ? rel : join_path(root, rel);
    if (has_nul(full))
        return read_failure(EINVAL);
    UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return read_failure(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return read_failure(errno);
    if (S_ISDIR(st.st_mode))
        return add_dir(std::move(fd), rel);
    if (!S_ISREG(st.st_mode))
        return tl::unexpected(ZipFailure { false, "not a file or folder" });
    return add_opened_file(fd.get(), rel);
}

Result<void> ZipWriter::commit()
{
    TRYV(finish());
    if (::rename(m_temp.c_str(), m_dest.c_str()) != 0)
        return fail_os(errno);
    m_committed = true;
    return {};
}

Result<void> ZipWriter::finish()
{
    const std::uint64_t cd_offset = m_flushed + m_buf.size();
    std::uint64_t cd_size = 0;
    for (const auto& e : m_entries)
        cd_size += 46 + e.name.size();
    if (cd_offset + cd_size + 22 > kZipMaxArchiveBytes)
        return fail("the archive would be larger than 4 GiB, the most a ZIP archive can hold");
    for (const auto& e : m_entries) {
        unsigned char h[46] = {};
        put32(h, 0x02014B50);
        put16(h + 4, 20);
        put16(h + 6, 20);
        put16(h + 12, e.time);
        put16(h + 14, e.date);
        put32(h + 16, e.crc32);
        put32(h + 20, e.size);
        put32(h + 24, e.size);
        put16(h + 28, static_cast<std::uint32_t>(e.name.size()));
        put32(h + 42, e.offset);
        TRYV(append(h, sizeof h));
        TRYV(append(e.name.data(), e.name.size()));
    }
    unsigned char end[22] = {};
    put32(end, 0x06054B50);
    put16(end + 8, static_cast<std::uint32_t>(m_entries.size()));
    put16(end + 10, static_cast<std::uint32_t>(m_entries.size()));
    put32(end + 12, static_cast<std::uint32_t>(cd_size));
    put32(end + 16, static_cast<std::uint32_t>(cd_offset));
    TRYV(append(end, sizeof end));
    TRYV(flush());
    // An archive written over a file takes that file's mode, as a new one takes the umask's.
    if (::fchmod(m_fd.get(), replacement_mode(m_dest)) != 0)
        return fail_os(errno);
    if (::close(m_fd.release()) != 0)
        return fail_os(errno);
    return {};
}

Result<std::string> ZipWriter::commit_free(const NameAt& names)
{
    TRYV(finish());
    auto folder = parent_of(m_dest);
    if (!folder)
        return fail_os(EINVAL);
    auto used = qv::files::commit_free(m_temp, *folder, names);
    if (used)
        m_committed = true;
    return used;
}

} // namespace qv::files
