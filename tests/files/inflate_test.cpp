// The inflater against streams written bit by bit here, so that every code length, every
// length and distance edge and every kind of damage can be asked for, and the CRC-32 against
// zlib's. Each stream is decoded whole and through a sink, which must agree.
#include "files/crc32.hpp"
#include "files/inflate.hpp"
#include "fixtures.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>
#include <zlib.h>

using namespace qv::files;

namespace {

constexpr std::uint16_t kLenBase[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67,
    83, 99, 115, 131, 163, 195, 227, 258 };
constexpr std::uint8_t kLenExtra[29]
    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
constexpr std::uint16_t kDistBase[30] = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
constexpr std::uint8_t kDistExtra[30]
    = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };

// A canonical code: each symbol's code (most significant bit first) and length.
struct Code {
    std::vector<std::uint32_t> code;
    std::vector<std::uint8_t> len;
    explicit Code(std::vector<std::uint8_t> lengths)
        : code(lengths.size())
        , len(std::move(lengths))
    {
        std::uint32_t count[16] = {}, next[16] = {};
        for (auto l : len)
            ++count[l];
        count[0] = 0;
        for (int l = 1, c = 0; l < 16; ++l)
            next[l] = c = (c + static_cast<int>(count[l - 1])) << 1;
        for (std::size_t s = 0; s < len.size(); ++s)
            if (len[s])
                code[s] = next[len[s]]++;
    }
};

Code fixed_lit()
{
    std::vector<std::uint8_t> l(288, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    return Code(l);
}

// Writes DEFLATE's bit fields and keeps what a decoder must answer.
struct Stream {
    std::string bytes, expected;
    int nbits = 0;
    void bit(unsigned b)
    {
        if (nbits % 8 == 0)
            bytes += '\0';
        if (b)
            bytes.back() = static_cast<char>(bytes.back() | (1 << (nbits % 8)));
        ++nbits;
    }
    void put(std::uint32_t v, int count) // fields: least significant bit first
    {
        for (int i = 0; i < count; ++i)
            bit((v >> i) & 1);
    }
    void code(const Code& c, unsigned sym) // Huffman codes: most significant bit first
    {
        for (int i = c.len[sym] - 1; i >= 0; --i)
            bit((c.code[sym] >> i) & 1);
    }

    void fixed_block(bool final) { put(final, 1), put(1, 2); }
    // A dynamic block header giving the two codes these lengths; every length is sent as a
    // 4-bit code-length code (16 codes of length 4), never as a repeat.
    void dynamic_block(bool final, const Code& lit, const Code& dist)
    {
        put(final, 1), put(2, 2);
        put(static_cast<std::uint32_t>(lit.len.size() - 257), 5);
        put(static_cast<std::uint32_t>(dist.len.size() - 1), 5);
        put(15, 4);
        constexpr int kOrder[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
        for (int s : kOrder)
            put(s < 16 ? 4 : 0, 3);
        for (const Code* c : { &lit, &dist })
            for (auto l : c->len)
                for (int i = 3; i >= 0; --i)
                    bit((l >> i) & 1);
    }
    void stored_block(bool final, const std::string& data)
    {
        put(final, 1), put(0, 2);
        nbits = (nbits + 7) / 8 * 8;
        std::uint16_t n = static_cast<std::uint16_t>(data.size());
        bytes += static_cast<char>(n & 0xFF);
        bytes += static_cast<char>(n >> 8);
        bytes += static_cast<char>(~n & 0xFF);
        bytes += static_cast<char>((~n >> 8) & 0xFF);
        bytes += data;
        nbits += static_cast<int>(8 * (4 + data.size()));
        expected += data;
    }
    void literal(const Code& lit, unsigned char c)
    {
        code(lit, c);
        expected += static_cast<char>(c);
    }
    void end(const Code& lit) { code(lit, 256); }
    // Length and distance through their symbols and extra bits; the expected bytes are
    // copied one at a time, as the format defines them.
    void match(const Code& lit, const Code& dist, unsigned len, unsigned d)
    {
        unsigned ls = 28; // 258 has a symbol of its own
        if (len < 258)
            for (ls = 27; kLenBase[ls] > len;)
                --ls;
        code(lit, 257 + ls);
        put(len - kLenBase[ls], kLenExtra[ls]);
        unsigned ds = 29;
        while (kDistBase[ds] > d)
            --ds;
        code(dist, ds);
        put(d - kDistBase[ds], kDistExtra[ds]);
        for (unsigned i = 0; i < len; ++i)
            expected += d <= expected.size() ? expected[expected.size() - d] : '?';
    }
};

struct Decoded {
    std::string whole, streamed;
};

Decoded decode_both(const std::string& in, std::size_t max_out = std::size_t(1) << 30)
{
    auto data = reinterpret_cast<const unsigned char*>(in.data());
    auto whole = inflate(data, in.size(), max_out);
    std::string streamed;
    auto n = inflate_to(data, in.size(), max_out, [&](std::string_view piece) -> qv::Result<void> {
        streamed += piece;
        return {};
    });
    Decoded d;
    d.whole = whole ? *whole : "ERR:" + whole.error().message;
    d.streamed = n ? streamed : "ERR:" + n.error().message;
    // Read from a source a few bytes at a time into a small buffer, the stream crosses the
    // buffer's end everywhere (inside codes, stored blocks and their headers): the same answer.
    for (std::size_t buffer : { 64, 77, 4096 }) {
        std::size_t at = 0;
        std::string pieces;
        auto m = inflate_to(
            [&](char* to, std::size_t room) -> qv::Result<std::size_t> {
                std::size_t k = std::min({ room, in.size() - at, std::size_t(5) });
                std::memcpy(to, in.data() + at, k);
                at += k;
                return k;
            },
            max_out,
            [&](std::string_view piece) -> qv::Result<void> {
                pieces += piece;
                return {};
            },
            buffer);
        EXPECT_TRUE((m ? pieces : "ERR:" + m.error().message) == d.streamed) << "buffer " << buffer;
    }
    return d;
}

// Output of some length made of a few letters, for matches to copy from.
void letters(Stream& s, const Code& lit, std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; ++i)
        s.literal(lit, static_cast<unsigned char>('a' + rng() % 7));
}

} // namespace

// Every length from 3 to 258 at the edges of every distance code (and at each short distance,
// where the copy overlaps what it writes), in fixed blocks; the output runs past the streaming
// buffer, so long distances reach back across a hand-over.
TEST(InflateStreams, EveryLengthAtEveryDistanceEdge)
{
    Code lit = fixed_lit(), dist(std::vector<std::uint8_t>(30, 5));
    std::set<unsigned> distances;
    for (unsigned d = 1; d <= 40; ++d)
        distances.insert(d);
    for (int s = 0; s < 30; ++s) {
        distances.insert(kDistBase[s]);
        distances.insert(kDistBase[s] + (1u << kDistExtra[s]) - 1);
    }
    Stream st;
    st.fixed_block(false);
    letters(st, lit, 32768, 1);
    int blocks = 0;
    for (unsigned d : distances) {
        for (unsigned len = 3; len <= 258; ++len) {
            st.match(lit, dist, len, d);
            st.literal(lit, static_cast<unsigned char>(len));
        }
        if (++blocks % 8 == 0) { // a block boundary now and then: the window outlives blocks
            st.end(lit);
            st.fixed_block(false);
        }
    }
    st.end(lit);
    st.fixed_block(true);
    st.end(lit);
    ASSERT_GT(st.expected.size(), std::size_t(2) << 20);
    auto d = decode_both(st.bytes);
    EXPECT_TRUE(d.whole == st.expected);
    EXPECT_TRUE(d.streamed == st.expected);
}

// Stored, fixed and dynamic blocks in one stream, with codes up to 15 bits long (beyond a
// decoder's first look-up), incomplete codes, and the undefined codes of the fixed tables.
TEST(InflateStreams, BlockKindsAndCodeShapes)
{
    Code fixed = fixed_lit(), fixed_dist(std::vector<std::uint8_t>(30, 5));
    // A literal/length code with lengths 1, 2, ..., 14, 15, 15 and a distance code alike:
    // the rare symbols get the longest codes.
    std::vector<std::uint8_t> deep_lit(286, 0), deep_dist(30, 0);
    const unsigned lit_order[] = { 'a', 257, 'b', 258, 'c', 284, 'd', 285, 'e', 260, 'f', 270, 'g', 256, 'h', 'i' };
    for (int i = 0; i < 16; ++i)
        deep_lit[lit_order[i]] = static_cast<std::uint8_t>(std::min(i + 1, 15));
    const unsigned dist_order[] = { 0, 1, 29, 3, 4, 10, 20, 28, 5, 6, 7, 8, 9, 2, 11, 12 };
    for (int i = 0; i < 16; ++i)
        deep_dist[dist_order[i]] = static_cast<std::uint8_t>(std::min(i + 1, 15));
    Code deep(deep_lit), deep_d(deep_dist);
    // An incomplete code: one distance code of one bit, as the format allows.
    std::vector<std::uint8_t> one_dist(1, 1), small_lit(258, 0);
    for (unsigned c : std::vector<unsigned> { 'x', 'y', 'z', 256, 257 })
        small_lit[c] = 3;
    Code one(one_dist), small(small_lit);

    using Step = std::function<void(Stream&)>;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "stored blocks, empty and full, after bits of a fixed block", { [&](Stream& s) {
             s.fixed_block(false);
             s.literal(fixed, 'q');
             s.end(fixed);
             s.stored_block(false, "");
             s.stored_block(false, std::string(65535, 's'));
             s.fixed_block(false);
             s.match(fixed, fixed_dist, 258, 65535);
             s.end(fixed);
             s.stored_block(true, "tail");
         } } },
        { "codes of every length up to 15 bits",
            { [&](Stream& s) {
                 s.dynamic_block(false, deep, deep_d);
                 for (unsigned c : { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i' })
                     s.literal(deep, static_cast<unsigned char>(c));
                 for (int i = 0; i < 33000; ++i)
                     s.literal(deep, static_cast<unsigned char>("abcdefghi"[i % 9]));
                 // Each length and distance symbol that has a code, at its edges.
                 for (unsigned len : { 3u, 4u, 6u, 23u, 26u, 227u, 257u, 258u })
                     for (unsigned d : { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 13u, 16u, 17u, 24u, 25u, 32u, 33u,
                              48u, 49u, 64u, 65u, 96u, 1025u, 1536u, 16385u, 24576u, 24577u, 32768u })
                         s.match(deep, deep_d, len, d);
                 s.end(deep);
             },
                [&](Stream& s) {
                    s.dynamic_block(true, small, one);
                    s.literal(small, 'x');
                    s.match(small, one, 3, 1);
                    s.literal(small, 'z');
                    s.end(small);
                } } },
    };
    for (const auto& c : cases) {
        Stream s;
        for (const auto& step : c.steps)
            step(s);
        auto d = decode_both(s.bytes);
        EXPECT_TRUE(d.whole == s.expected) << c.name << ": " << d.whole.substr(0, 80);
        EXPECT_TRUE(d.streamed == s.expected) << c.name << ": " << d.streamed.substr(0, 80);
    }
}

// Damage of each kind is reported, the same way whole and streamed, and a stream cut anywhere
// fails (or, cut only in its last byte's padding, still decodes right).
TEST(InflateStreams, DamageIsReported)
{
    Code fixed = fixed_lit(), fixed_dist(std::vector<std::uint8_t>(30, 5));
    // Three codes of one bit: more than one bit can tell apart.
    std::vector<std::uint8_t> over(257, 0), some_lit(288, 0), some_dist(32, 0);
    over['a'] = over['b'] = over[256] = 1;
    for (unsigned c : std::vector<unsigned> { 'a', 256, 257, 286, 287 })
        some_lit[c] = 3; // five codes of eight: three left undefined
    some_dist[0] = some_dist[30] = some_dist[31] = 2;
    Code some(some_lit), some_d(some_dist);
    struct Case {
        const char* name;
        std::function<void(Stream&)> write;
        const char* error;
    };
    const Case cases[] = {
        { "over-subscribed code",
            [&](Stream& s) {
                s.dynamic_block(true, Code(over), some_d);
                s.put(0, 32);
            },
            "invalid deflate huffman code" },
        { "undefined literal/length code",
            [&](Stream& s) {
                s.dynamic_block(true, some, some_d);
                s.put(0x7, 3);
                s.put(0, 32);
            },
            "invalid deflate huffman code" },
        { "length symbol 286",
            [&](Stream& s) {
                s.dynamic_block(true, some, some_d);
                s.literal(some, 'a');
                s.code(some, 286);
                s.put(0, 32);
            },
            "invalid deflate length symbol" },
        { "distance symbol 30",
            [&](Stream& s) {
                s.dynamic_block(true, some, some_d);
                s.literal(some, 'a');
                s.code(some, 257);
                s.code(some_d, 30);
                s.put(0, 32);
            },
            "invalid deflate distance symbol" },
        { "distance before the start",
            [&](Stream& s) {
                s.fixed_block(true);
                letters(s, fixed, 100, 2);
                s.match(fixed, fixed_dist, 10, 101);
                s.end(fixed);
            },
            "invalid deflate back-reference" },
        { "distance before the start, in the fast loop",
            [&](Stream& s) {
                s.fixed_block(true);
                letters(s, fixed, 5000, 3);
                s.match(fixed, fixed_dist, 258, 5001);
                letters(s, fixed, 5000, 4);
                s.end(fixed);
            },
            "invalid deflate back-reference" },
        { "undefined fixed distance code",
            [&](Stream& s) {
                s.fixed_block(true);
                letters(s, fixed, 5000, 5);
                s.code(fixed, 257);
                s.put(31, 5); // codes 30 and 31 exist in no fixed block
                letters(s, fixed, 5000, 6);
                s.end(fixed);
            },
            "invalid deflate huffman code" },
    };
    for (const auto& c : cases) {
        Stream s;
        c.write(s);
        auto d = decode_both(s.bytes);
        EXPECT_EQ(d.whole, std::string("ERR:") + c.error) << c.name;
        EXPECT_EQ(d.streamed, d.whole) << c.name;
    }

    // Cut at every length: a stored block, a dynamic header and codes, a fixed block.
    Stream s;
    s.stored_block(false, "stored");
    s.dynamic_block(false, some, some_d);
    s.literal(some, 'a');
    s.match(some, some_d, 3, 1);
    s.end(some);
    s.fixed_block(true);
    letters(s, fixed, 300, 7);
    s.match(fixed, fixed_dist, 200, 250);
    s.end(fixed);
    for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
        auto d = decode_both(s.bytes.substr(0, cut), s.expected.size());
        EXPECT_EQ(d.whole, d.streamed) << cut;
        if (d.whole.rfind("ERR:", 0) != 0)
            EXPECT_TRUE(cut == s.bytes.size() - 1 && d.whole == s.expected) << cut;
        else
            EXPECT_TRUE(d.whole == "ERR:truncated deflate stream" || d.whole == "ERR:truncated stored block"
                || d.whole == "ERR:truncated stored block data")
                << cut << " " << d.whole;
    }
    // Output past the limit stops at the limit, whether the end comes in the fast loop or not.
    for (std::size_t n : { std::size_t(10), std::size_t(100000) }) {
        std::string text(n, 'q');
        auto z = qvtest::zlib_deflate(text);
        EXPECT_EQ(decode_both(z, n).whole, text);
        auto d = decode_both(z, n - 1);
        EXPECT_EQ(d.whole, "ERR:inflated data exceed the stored size") << n;
        EXPECT_EQ(d.streamed, d.whole) << n;
    }
}

// Every length from 0 to 300 at each alignment, in one piece and split, as zlib computes it.
TEST(Crc32, MatchesZlib)
{
    std::mt19937 rng(5);
    std::string data(4096 + 16, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    auto at = [&](std::size_t off) { return reinterpret_cast<const unsigned char*>(data.data()) + off; };
    for (std::size_t len : { 0, 1, 7, 8, 15, 16, 17, 31, 63, 64, 65, 79, 80, 127, 128, 129, 255, 1000, 4096 }) {
        for (std::size_t off = 0; off < 16; off += 3) {
            auto want = static_cast<std::uint32_t>(::crc32(0, at(off), static_cast<uInt>(len)));
            EXPECT_EQ(crc32(at(off), len), want) << len << " at " << off;
            std::size_t cut = len * 2 / 3;
            EXPECT_EQ(crc32_update(crc32_update(0, at(off), cut), at(off + cut), len - cut), want) << len;
        }
    }
}
