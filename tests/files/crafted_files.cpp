#include "crafted_files.hpp"

#include "fixtures.hpp"
#include "support/pdf_maker.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace qvtest {

namespace {
    std::string le16(std::uint16_t v) { return { static_cast<char>(v & 0xFF), static_cast<char>(v >> 8) }; }
    std::string be32(std::uint32_t v)
    {
        return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v) };
    }

    // GIF's LZW bits: codes of varying width packed from the lowest bit up.
    struct BitWriter {
        std::string bytes;
        std::uint32_t acc = 0;
        int bits = 0;
        void put(unsigned code, int width)
        {
            acc |= code << bits;
            bits += width;
            while (bits >= 8) {
                bytes += static_cast<char>(acc & 0xFF);
                acc >>= 8;
                bits -= 8;
            }
        }
        void flush()
        {
            if (bits > 0)
                bytes += static_cast<char>(acc & 0xFF);
            acc = 0;
            bits = 0;
        }
    };
}

void write_sparse_zip(const std::string& path, std::uint64_t size)
{
    std::string end = "PK\x05\x06";
    end += std::string(4, '\0'); // this disk, the directory's disk
    end += std::string("\x01\0\x01\0", 4); // entries here, entries in all
    end += std::string("\x2e\0\0\0", 4); // the directory's size
    end += std::string(4, '\0'); // ... and its offset
    end += std::string(2, '\0'); // no comment
    write_text(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - end.size())), 0);
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_TRUE(f);
    std::fwrite(end.data(), 1, end.size(), f);
    std::fclose(f);
}

void write_many_names_zip(const std::string& path, std::size_t count, std::uint16_t name_len, bool sparse)
{
    std::string name;
    if (!sparse)
        for (std::size_t i = 0; i < name_len; ++i)
            name += i % 200 == 199 ? '/' : 'a';
    std::string record = "PK\x01\x02";
    record += std::string(24, '\0'); // versions, flags, method, time, CRC and sizes
    record += le16(name_len);
    record += std::string(16, '\0'); // no extra field or comment; attributes; local header at 0
    std::size_t step = record.size() + name_len;
    write_text(path, "");
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(std::fseek(f, static_cast<long>(i * step), SEEK_SET), 0);
        std::fwrite(record.data(), 1, record.size(), f);
        if (!sparse)
            std::fwrite(name.data(), 1, name.size(), f);
    }
    std::uint16_t entries = static_cast<std::uint16_t>(count);
    std::uint32_t size = static_cast<std::uint32_t>(count * step);
    std::string end = "PK\x05\x06";
    end += std::string(4, '\0');
    end += le16(entries) + le16(entries);
    end += { static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
        static_cast<char>(size >> 24) };
    end += std::string(4, '\0'); // the directory's offset
    end += std::string(2, '\0');
    ASSERT_EQ(std::fseek(f, static_cast<long>(count * step), SEEK_SET), 0);
    std::fwrite(end.data(), 1, end.size(), f);
    std::fclose(f);
}

std::string nested_forms_pdf(int depth, int fanout)
{
    auto draws = [&](const std::string& name) {
        std::string s;
        for (int i = 0; i < fanout; ++i)
            s += "q /" + name + " Do Q\n";
        return s;
    };
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // 1 catalog, 2 pages, 3 page, 4 font, 5 page content, 6.. the forms, the last drawing text.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 6 0 R >> >> /Contents 5 0 R "
        ">>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream("", draws("X")),
    };
    for (int level = 0; level < depth; ++level) {
        std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
        if (level + 1 < depth)
            objects.push_back(
                stream(form + "/Resources << /XObject << /X " + std::to_string(7 + level) + " 0 R >> >>", draws("X")));
        else
            objects.push_back(
                stream(form + "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 12 Tf 72 720 Td (nested words) Tj ET"));
    }
    return pdf_of(objects);
}

std::string large_frame_gif(
    std::uint16_t screen_w, std::uint16_t screen_h, std::uint16_t frame_w, std::uint16_t frame_h, bool interlaced)
{
    std::string g = "GIF89a" + le16(screen_w) + le16(screen_h);
    g += '\x80'; // a global table of two colours
    g += std::string(2, '\0');
    g += std::string("\0\0\0\xff\xff\xff", 6);
    g += ',' + le16(0) + le16(0) + le16(frame_w) + le16(frame_h);
    g += interlaced ? '\x40' : '\0';
    g += '\x02'; // the smallest code size GIF allows
    // After a clear code, the i-th code read adds the entry numbered 4 + i, so the decoder's next
    // free entry is what sets the width of each code. Coding nothing but colour 0, the i-th code
    // after a clear stands for a run of i pixels: 0 first, then 4 + i, each the entry that its
    // own reading adds. A clear well before the table fills starts the runs again.
    constexpr unsigned kClear = 4, kEnd = 5;
    BitWriter out;
    auto width_for = [](unsigned next) {
        int w = 3;
        while (w < 12 && next >= (1u << w))
            ++w;
        return w;
    };
    std::uint64_t left = static_cast<std::uint64_t>(frame_w) * frame_h;
    out.put(kClear, 3);
    unsigned i = 1;
    while (left > 0) {
        unsigned next = i == 1 ? 6 : i + 4;
        if (next >= 4000) {
            out.put(kClear, width_for(next));
            i = 1;
            continue;
        }
        std::uint64_t run = std::min<std::uint64_t>(i, left);
        out.put(run == 1 ? 0 : static_cast<unsigned>(run + 4), width_for(next));
        left -= run;
        ++i;
    }
    out.put(kEnd, width_for(i == 1 ? 6 : i + 4));
    out.flush();
    for (std::size_t at = 0; at < out.bytes.size(); at += 255) {
        std::size_t n = std::min<std::size_t>(255, out.bytes.size() - at);
        g += static_cast<char>(n);
        g.append(out.bytes, at, n);
    }
    g += '\0';
    g += ';';
    return g;
}

std::string large_grey_png(std::uint32_t side)
{
    auto chunk = [](const std::string& type, const std::string& data) {
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(zlib_crc(type + data));
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    png += chunk("IHDR", be32(side) + be32(side) + std::string("\x08\x00\x00\x00\x00", 5));
    z_stream z {};
    deflateInit(&z, 6);
    std::string idat;
    std::vector<unsigned char> row(side + 1, 0), buf(1 << 16);
    for (std::uint32_t y = 0; y <= side; ++y) {
        bool last = y == side;
        z.next_in = last ? nullptr : row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int done;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            done = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && done != Z_STREAM_END));
    }
    deflateEnd(&z);
    png += chunk("IDAT", idat);
    png += chunk("IEND", "");
    return png;
}

} // namespace qvtest
