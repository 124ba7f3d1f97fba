#include "fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace qvtest {

TempDir::TempDir()
{
    const char* t = std::getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/qv-files-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::string cmd = "chmod -R u+rwx '" + m_path + "' 2>/dev/null; rm -rf '" + m_path + "'";
    (void)std::system(cmd.c_str());
}

void write_text(const std::string& path, const std::string& content)
{
    std::ofstream f(path, std::ios::binary);
    f << content;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("mkdir failed");
}

int sh(const std::string& command)
{
    int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string tree_text(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "(nothing)";
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        return "-> " + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    if (!S_ISDIR(st.st_mode))
        return read_text(path);
    std::string out;
    for (const auto& n : names_in(path))
        out += n + "{" + tree_text(path + "/" + n) + "}";
    return out;
}

std::string outcome_text(const qv::Result<void>& r) { return r ? std::string("done") : r.error().message; }

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            out.push_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string zlib_deflate(const std::string& data, int level, int strategy)
{
    z_stream zs {};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::uint32_t zlib_crc(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

namespace {
    void u16(std::string& s, unsigned v)
    {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    void u32(std::string& s, std::uint32_t v)
    {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    }
}

std::string make_zip(const std::vector<ZipFixtureMember>& members, const std::string& comment)
{
    std::string out, central;
    for (const auto& m : members) {
        std::string data = m.method == 8 ? zlib_deflate(m.content) : m.content;
        std::uint32_t crc = zlib_crc(m.content) ^ (m.corrupt_crc ? 0x1234u : 0u);
        std::uint32_t size = m.stated_size ? m.stated_size : static_cast<std::uint32_t>(m.content.size());
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        u32(out, 0x04034B50);
        u16(out, 20);
        u16(out, 0);
        u16(out, m.method);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, static_cast<std::uint32_t>(data.size()));
        u32(out, size);
        u16(out, static_cast<unsigned>(m.name.size()));
        u16(out, 0);
        out += m.name;
        out += data;

        u32(central, 0x02014B50);
        u16(central, 20);
        u16(central, 20);
        u16(central, 0);
        u16(central, m.method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, static_cast<std::uint32_t>(data.size()));
        u32(central, size);
        u16(central, static_cast<unsigned>(m.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += m.name;
    }
    std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054B50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<unsigned>(members.size()));
    u16(out, static_cast<unsigned>(members.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, cd_offset);
    u16(out, static_cast<unsigned>(comment.size() & 0xFFFF));
    out += comment;
    return out;
}

namespace {
    void put16(std::string& s, unsigned v)
    {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    }
    void put32(std::string& s, std::uint32_t v)
    {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    }

} // namespace

// One deflated member whose central entry is repeated `entries` times, each under its own name
// and all pointing at the same local record.
std::string zip_with_shared_record(const std::string& data, std::uint32_t crc, std::uint64_t size, int entries,
    const std::string& stem, const std::string& ext)
{
    std::string z;
    put32(z, 0x04034B50);
    put16(z, 20), put16(z, 0), put16(z, 8), put16(z, 0), put16(z, 0);
    put32(z, crc), put32(z, static_cast<std::uint32_t>(data.size())), put32(z, static_cast<std::uint32_t>(size));
    put16(z, 5), put16(z, 0);
    z += "m.bin";
    z += data;
    std::size_t cd = z.size();
    for (int i = 0; i < entries; ++i) {
        std::string name = entries == 1 ? "m.bin" : stem + std::to_string(1000 + i) + ext;
        put32(z, 0x02014B50);
        put16(z, 20), put16(z, 20), put16(z, 0), put16(z, 8), put16(z, 0), put16(z, 0);
        put32(z, crc), put32(z, static_cast<std::uint32_t>(data.size())), put32(z, static_cast<std::uint32_t>(size));
        put16(z, static_cast<unsigned>(name.size())), put16(z, 0), put16(z, 0), put16(z, 0), put16(z, 0);
        put32(z, 0), put32(z, 0);
        z += name;
    }
    std::size_t cd_size = z.size() - cd;
    put32(z, 0x06054B50);
    put16(z, 0), put16(z, 0), put16(z, static_cast<unsigned>(entries)), put16(z, static_cast<unsigned>(entries));
    put32(z, static_cast<std::uint32_t>(cd_size)), put32(z, static_cast<std::uint32_t>(cd)), put16(z, 0);
    return z;
}

// `size` zero bytes deflated a megabyte at a time, so the test itself never holds them.
std::string deflate_zeros(std::uint64_t size, std::uint32_t& crc)
{
    std::string zeros(1 << 20, '\0'), out;
    z_stream zs {};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    crc = 0;
    char buf[1 << 16];
    for (std::uint64_t done = 0; done < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - done));
        done += n;
        crc = static_cast<std::uint32_t>(
            ::crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(n)));
        zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(n);
        int flush = done == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

namespace {
    std::uint64_t status_kb(const char* field)
    {
        std::string status = read_text("/proc/self/status");
        auto at = status.find(field);
        return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 10);
    }
}

MemoryPeak::MemoryPeak()
{
    // Writing 5 to clear_refs sets the peak back to what is resident now.
    int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    m_ok = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    m_start = status_kb("VmRSS:");
}

std::uint64_t MemoryPeak::grown_kb() const
{
    std::uint64_t peak = status_kb("VmHWM:");
    return peak > m_start ? peak - m_start : 0;
}

} // namespace qvtest
