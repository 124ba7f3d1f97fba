#include "files/mp4_header.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace qv::files {

namespace {
    struct Box {
        std::uint32_t type = 0;
        std::uint64_t body = 0; // file offset of the payload
        std::uint64_t end = 0;
    };

    constexpr std::uint32_t fourcc(const char (&s)[5])
    {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24
            | static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8
            | static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
    }

    std::uint64_t be(const unsigned char* p, int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | p[i];
        return v;
    }

    class Reader {
    public:
        Reader(int fd, std::uint64_t length)
            : m_fd(fd)
            , m_length(length)
        {
        }

        Result<void> read(std::uint64_t at, void* out, std::size_t n) const
        {
            if (at > m_length || n > m_length - at)
                return fail("the video header is truncated");
            std::size_t done = 0;
            while (done < n) {
                ssize_t r = ::pread(m_fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(at + done));
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail_os(errno);
                }
                if (r == 0)
                    return fail("the video header is truncated");
                done += static_cast<std::size_t>(r);
            }
            return {};
        }

        // The boxes between begin and end, in file order.
        Result<std::vector<Box>> children(std::uint64_t begin, std::uint64_t end) const
        {
            std::vector<Box> out;
            std::uint64_t at = begin;
            while (at + 8 <= end) {
                unsigned char h[16];
                TRYV(read(at, h, 8));
                std::uint64_t size = be(h, 4);
                Box b;
                b.type = static_cast<std::uint32_t>(be(h + 4, 4));
                b.body = at + 8;
                if (size == 1) {
                    TRYV(read(at + 8, h + 8, 8));
                    size = be(h + 8, 8);
                    b.body = at + 16;
                } else if (size == 0) {
                    size = end - at;
                }
                if (size < b.body - at || size > end - at)
                    return fail("the video header is damaged");
                b.end = at + size;
                out.push_back(b);
                at = b.end;
                if (out.size() > 100000)
                    return fail("the video header is damaged");
            }
            return out;
        }

        std::uint64_t length() const { return m_length; }

    private:
        int m_fd;
        std::uint64_t m_length;
    };

    const Box* find(const std::vector<Box>& boxes, std::uint32_t type)
    {
        for (const auto& b : boxes)
            if (b.type == type)
                return &b;
        return nullptr;
    }

    // The size in the AVC sample entry of a track's sample descriptions, if any.
    Result<Mp4Track> avc_size(const Reader& r, const Box& trak)
    {
        Mp4Track t;
        auto path = { fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd") };
        Box at = trak;
        for (auto type : path) {
            auto kids = TRY(r.children(at.body, at.end));
            const Box* next = find(kids, type);
            if (!next)
                return t;
            at = *next;
        }
        // stsd: version and flags, entry count, then the sample entries as boxes.
        auto entries = TRY(r.children(at.body + 8, at.end));
        for (const auto& e : entries) {
            if (e.type != fourcc("avc1") && e.type != fourcc("avc3"))
                continue;
            unsigned char v[28];
            TRYV(r.read(e.body, v, sizeof v));
            t.width = static_cast<std::uint32_t>(be(v + 24, 2));
            t.height = static_cast<std::uint32_t>(be(v + 26, 2));
            return t;
        }
        return t;
    }

    Result<Mp4Track> track_size(const Reader& r, const Box& trak)
    {
        if (auto avc = avc_size(r, trak); avc && avc->width && avc->height)
            return *avc;
        auto kids = TRY(r.children(trak.body, trak.end));
        const Box* tkhd = find(kids, fourcc("tkhd"));
        Mp4Track t;
        if (!tkhd)
            return t;
        unsigned char v[1];
        TRYV(r.read(tkhd->body, v, 1));
        std::uint64_t at = tkhd->body + (v[0] == 1 ? 88 : 76);
        unsigned char wh[8];
        TRYV(r.read(at, wh, 8));
        // 16.16 fixed point: the integer part.
        t.width = static_cast<std::uint32_t>(be(wh, 4) >> 16);
        t.height = static_cast<std::uint32_t>(be(wh + 4, 4) >> 16);
        return t;
    }
}

Result<Mp4Header> read_mp4_header(int fd, std::uint64_t length)
{
    Reader r(fd, length);
    auto top = TRY(r.children(0, length));
    const Box* moov = find(top, fourcc("moov"));
    if (!moov)
        return fail("no movie header");
    auto kids = TRY(r.children(moov->body, moov->end));
    const Box* mvhd = find(kids, fourcc("mvhd"));
    if (!mvhd)
        return fail("no movie header");
    Mp4Header h;
    unsigned char v[32];
    TRYV(r.read(mvhd->body, v, 1));
    if (v[0] == 1) {
        TRYV(r.read(mvhd->body, v, 32));
        h.time_scale = static_cast<std::uint32_t>(be(v + 20, 4));
        h.duration = be(v + 24, 8);
    } else {
        TRYV(r.read(mvhd->body, v, 20));
        h.time_scale = static_cast<std::uint32_t>(be(v + 12, 4));
        h.duration = be(v + 16, 4);
    }
    for (const auto& b : kids)
        if (b.type == fourcc("trak"))
            h.tracks.push_back(TRY(track_size(r, b)));
    return h;
}

std::string video_caption(const Mp4Header& h)
{
    // A time scale of 0 names no duration at all.
    if (h.time_scale == 0)
        return {};
    // Wide arithmetic: duration x 1000 may pass 64 bits for absurd headers.
    auto ms = static_cast<std::uint64_t>(static_cast<unsigned __int128>(h.duration) * 1000 / h.time_scale);
    std::uint64_t minutes = ms / 60000, seconds = ms / 1000 % 60;
    std::string out = std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
    for (const auto& t : h.tracks)
        if (t.width && t.height)
            return out + "  \u00B7  " + std::to_string(t.width) + "x" + std::to_string(t.height);
    return out;
}

} // namespace qv::files
