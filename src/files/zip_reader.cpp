#include "files/zip_reader.hpp"

#include "core/fs.hpp"
#include "files/crc32.hpp"
#include "files/inflate.hpp"

#include <algorithm>
#include <cstring>

namespace qv::files {

Result<std::uint32_t> zip_read_u32(std::string_view image, std::size_t pos)
{
    if (pos > image.size() || image.size() - pos < 4)
        return fail("truncated zip");
    auto b = reinterpret_cast<const unsigned char*>(image.data() + pos);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8)
        | (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

Result<std::uint16_t> zip_read_u16(std::string_view image, std::size_t pos)
{
    if (pos > image.size() || image.size() - pos < 2)
        return fail("truncated zip");
    auto b = reinterpret_cast<const unsigned char*>(image.data() + pos);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

namespace {
    std::string member_text(std::size_t index) { return "the name of member " + std::to_string(index + 1); }
}

Result<void> refuse_zip_name_length(std::size_t index, std::size_t length, std::size_t& names_so_far)
{
    if (length > kMaxZipNameBytes)
        return fail("corrupt zip: " + member_text(index) + " is longer than the system allows ("
            + std::to_string(length) + " bytes, at most " + std::to_string(kMaxZipNameBytes) + ")");
    if (names_so_far + length > kMaxZipNamesBytes)
        return fail("corrupt zip: its member names take more than " + std::to_string(kMaxZipNamesBytes >> 20)
            + " MiB, more than an archive of usable names holds");
    names_so_far += length;
    return {};
}

Result<void> refuse_zip_name_parts(std::size_t index, std::string_view name)
{
    std::size_t run = 0;
    for (char c : name) {
        run = c == '/' || c == '\\' ? 0 : run + 1;
        if (run > kMaxZipNameComponentBytes)
            return fail("corrupt zip: " + member_text(index) + " (\"" + to_valid_utf8(name.substr(0, 64))
                + "...\") has a part longer than the system allows (" + std::to_string(kMaxZipNameComponentBytes)
                + " bytes)");
    }
    return {};
}

Result<std::vector<ZipMember>> read_central_directory(std::string_view image)
{
    if (image.size() < 22)
        return fail("not a valid zip file");
    std::size_t lowest = image.size() > 65558 ? image.size() - 65558 : 0;
    std::size_t eocd = std::string::npos;
    for (std::size_t p = image.size() - 22 + 1; p-- > lowest;) {
        if (*zip_read_u32(image, p) == 0x06054B50) {
            eocd = p;
            break;
        }
    }
    if (eocd == std::string::npos)
        return fail("not a valid zip file (no end-of-central-directory record)");
    std::uint16_t total = TRY(zip_read_u16(image, eocd + 10));
    std::size_t pos = TRY(zip_read_u32(image, eocd + 16));
    std::vector<ZipMember> members;
    members.reserve(total);
    std::size_t names = 0;
    for (std::uint16_t i = 0; i < total; ++i) {
        if (TRY(zip_read_u32(image, pos)) != 0x02014B50)
            return fail("corrupt zip central directory");
        ZipMember m;
        m.method = TRY(zip_read_u16(image, pos + 10));
        m.crc32 = TRY(zip_read_u32(image, pos + 16));
        m.compressed_size = TRY(zip_read_u32(image, pos + 20));
        m.uncompressed_size = TRY(zip_read_u32(image, pos + 24));
        std::size_t n = TRY(zip_read_u16(image, pos + 28));
        std::size_t x = TRY(zip_read_u16(image, pos + 30));
        std::size_t c = TRY(zip_read_u16(image, pos + 32));
        m.offset = TRY(zip_read_u32(image, pos + 42));
        // Refused from its length before any of it is read or copied.
        TRYV(refuse_zip_name_length(i, n, names));
        if (pos + 46 > image.size() || image.size() - (pos + 46) < n)
            return fail("truncated zip entry name");
        TRYV(refuse_zip_name_parts(i, image.substr(pos + 46, n)));
        m.raw_name = std::string(image.substr(pos + 46, n));
        m.name = to_valid_utf8(m.raw_name);
        members.push_back(std::move(m));
        pos += 46 + n + x + c;
    }
    return members;
}

Result<std::pair<std::size_t, std::size_t>> member_data_span(
    std::string_view local_header, std::size_t archive_size, const ZipMember& m)
{
    auto sig = zip_read_u32(local_header, 0);
    if (!sig || *sig != 0x04034B50)
        return fail("corrupt local header for " + m.name);
    std::size_t nlen = TRY(zip_read_u16(local_header, 26));
    std::size_t xlen = TRY(zip_read_u16(local_header, 28));
    std::size_t start = static_cast<std::size_t>(m.offset) + 30 + nlen + xlen;
    if (start + m.compressed_size > archive_size)
        return fail("truncated data for " + m.name);
    return std::pair<std::size_t, std::size_t>(start, m.compressed_size);
}

Result<std::string_view> member_data(std::string_view image, const ZipMember& m)
{
    auto span = TRY(member_data_span(image.substr(std::min<std::size_t>(m.offset, image.size()), 30), image.size(), m));
    return image.substr(span.first, span.second);
}

Result<void> refuse_shared_records(std::string_view image, const std::vector<ZipMember>& members)
{
    std::vector<MemberRecord> records;
    records.reserve(members.size());
    for (const auto& m : members) {
        auto data = member_data(image, m);
        if (!data)
            continue;
        std::size_t end = static_cast<std::size_t>(data->data() - image.data()) + data->size();
        records.push_back({ m.offset, end, &m });
    }
    return refuse_overlapping_records(std::move(records));
}

Result<void> refuse_overlapping_records(std::vector<MemberRecord> records)
{
    std::stable_sort(
        records.begin(), records.end(), [](const MemberRecord& a, const MemberRecord& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < records.size(); ++i)
        if (records[i].begin < records[i - 1].end)
            return fail("corrupt zip: the data of " + records[i].member->name + " overlaps that of "
                + records[i - 1].member->name);
    return {};
}

Result<std::string> read_member(std::string_view image, const ZipMember& m, std::size_t max_size)
{
    auto data = TRY(member_data(image, m));
    std::size_t at = 0;
    InflateSource source = [&](char* to, std::size_t room) -> Result<std::size_t> {
        std::size_t n = std::min(room, data.size() - at);
        std::memcpy(to, data.data() + at, n);
        at += n;
        return n;
    };
    return read_member_from(m, data.size(), source, max_size);
}

Result<std::string> read_member_from(
    const ZipMember& m, std::size_t stored_size, const InflateSource& source, std::size_t max_size)
{
    std::string out;
    if (m.method == 0) {
        if (stored_size > max_size)
            return fail("cannot inflate " + m.name + ": inflated data exceed the stored size");
        out.resize(stored_size);
        for (std::size_t got = 0; got < stored_size;) {
            auto n = source(out.data() + got, stored_size - got);
            if (!n)
                return fail("cannot read " + m.name + ": " + n.error().message);
            if (*n == 0)
                return fail("truncated data for " + m.name);
            got += *n;
        }
    } else if (m.method == 8) {
        std::size_t cap = std::min<std::size_t>(max_size, m.uncompressed_size);
        // DEFLATE expands at most 1032 to 1: a header claiming more gets no larger buffer.
        out.reserve(std::min<std::size_t>(cap, stored_size * 1032 + 1024));
        auto r = inflate_to(source, cap, [&](std::string_view piece) -> Result<void> {
            out.append(piece);
            return {};
        });
        if (!r)
            return fail("cannot inflate " + m.name + ": " + r.error().message);
    } else {
        return fail(m.name + ": unsupported zip compression method " + std::to_string(m.method));
    }
    if (out.size() > max_size)
        return fail("cannot inflate " + m.name + ": inflated data exceed the stored size");
    if (crc32(reinterpret_cast<const unsigned char*>(out.data()), out.size()) != m.crc32)
        return fail("corrupt data for " + m.name + ": CRC-32 mismatch");
    return out;
}

std::string safe_zip_path(std::string_view name)
{
    std::string out;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = i;
        while (j < name.size() && name[j] != '/' && name[j] != '\\')
            ++j;
        auto c = name.substr(i, j - i);
        bool drop = c.empty() || c == "." || c == ".." || c.find(':') != std::string_view::npos
            || c.find('\0') != std::string_view::npos;
        if (!drop) {
            if (!out.empty())
                out += '/';
            out += c;
        }
        i = j + 1;
    }
    return out;
}

} // namespace qv::files
