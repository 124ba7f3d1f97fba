#include "files/inflate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qv::files {

namespace {
    constexpr unsigned kMaxBits = 15;

    // Decoder errors travel as these codes; the texts are fixed.
    enum class Err : std::uint8_t {
        None,
        Truncated,
        StoredTruncated,
        StoredDataTruncated,
        BlockType,
        RepeatNoPrevious,
        CodeLengthSymbol,
        HuffmanCode,
        LengthSymbol,
        DistanceSymbol,
        BackReference,
        TooLarge,
        Sink, // the sink or the source failed: the message is theirs
    };

    const char* err_text(Err e)
    {
        switch (e) {
        case Err::Truncated:
            return "truncated deflate stream";
        case Err::StoredTruncated:
            return "truncated stored block";
        case Err::StoredDataTruncated:
            return "truncated stored block data";
        case Err::BlockType:
            return "invalid deflate block type";
        case Err::RepeatNoPrevious:
            return "repeat code with no previous length";
        case Err::CodeLengthSymbol:
            return "invalid deflate code-length symbol";
        case Err::HuffmanCode:
            return "invalid deflate huffman code";
        case Err::LengthSymbol:
            return "invalid deflate length symbol";
        case Err::DistanceSymbol:
            return "invalid deflate distance symbol";
        case Err::BackReference:
            return "invalid deflate back-reference";
        case Err::TooLarge:
            return "inflated data exceed the stored size";
        case Err::Sink:
        case Err::None:
            break;
        }
        return "";
    }

    // ---- decoding tables ------------------------------------------------------------------
    //
    // A code is decoded with one look-up of its first bits in a table of 2^root entries; the
    // few codes longer than root bits lead to a small second table for their remaining bits.
    // Each 32-bit entry carries everything the decoder needs next, so that a length or a
    // distance with its extra bits is taken from the bit buffer in one step:
    //
    //   bits  0..7   bits to drop: the code's length plus its extra bits (in a link: root plus
    //                the bits that index the second table)
    //   bits  8..11  the code's own length
    //   bit  12      a literal byte
    //   bit  13      not a literal, length or distance: the end of the block, a link, or an error
    //   bit  14      a link to a second table
    //   bit  15      the end of the block
    //   bits 16..31  the literal, the base length or distance, the second table's start, or
    //                the error
    constexpr std::uint32_t kLiteral = 1u << 12;
    constexpr std::uint32_t kSpecial = 1u << 13;
    constexpr std::uint32_t kLink = 1u << 14;
    constexpr std::uint32_t kEnd = 1u << 15;

    constexpr std::uint32_t error_entry(Err e) { return kSpecial | (static_cast<std::uint32_t>(e) << 16); }
    // What a code the stream never defined decodes to. It claims the longest length, so that a
    // stream ending inside it reads as cut short, as a bit-by-bit decoder would see it.
    constexpr std::uint32_t kUndefined = error_entry(Err::HuffmanCode) | (kMaxBits << 8) | kMaxBits;

    constexpr unsigned kLitRoot = 11;
    constexpr unsigned kDistRoot = 8;
    constexpr unsigned kCodeLenRoot = 7; // code-length codes are at most 7 bits: one level

    // Room for the first level and every second table an allowed code can ask for: each long
    // code opens at most one second table, of at most 2^(15 - root) entries.
    constexpr std::size_t kLitTableSize = (1u << kLitRoot) + 288 * (1u << (kMaxBits - kLitRoot));
    constexpr std::size_t kDistTableSize = (1u << kDistRoot) + 32 * (1u << (kMaxBits - kDistRoot));

    // What each symbol decodes to, without its code length: the value, the flags and the
    // number of extra bits (in bits 0..7, to which the build adds the code length).
    struct SymbolInfo {
        std::uint32_t lit[288];
        std::uint32_t dist[32];
        std::uint32_t codelen[19];
        constexpr SymbolInfo()
            : lit {}
            , dist {}
            , codelen {}
        {
            constexpr std::uint16_t kLenBase[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43,
                51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
            constexpr std::uint8_t kLenExtra[29]
                = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
            constexpr std::uint16_t kDistBase[30] = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257,
                385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
            constexpr std::uint8_t kDistExtra[30]
                = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
            for (std::uint32_t s = 0; s < 256; ++s)
                lit[s] = kLiteral | (s << 16);
            lit[256] = kSpecial | kEnd;
            for (unsigned s = 0; s < 29; ++s)
                lit[257 + s] = (std::uint32_t(kLenBase[s]) << 16) | kLenExtra[s];
            lit[286] = lit[287] = error_entry(Err::LengthSymbol);
            for (unsigned s = 0; s < 30; ++s)
                dist[s] = (std::uint32_t(kDistBase[s]) << 16) | kDistExtra[s];
            dist[30] = dist[31] = error_entry(Err::DistanceSymbol);
            for (std::uint32_t s = 0; s < 19; ++s)
                codelen[s] = s << 16;
        }
    };
    constexpr SymbolInfo kSymbols;

    // Fills table (of the given size) for the canonical code that `lengths` gives the n
    // symbols, as RFC 1951 assigns codes. Codes the lengths leave unused decode as
    // kUndefined. False when the lengths ask for more codes than exist (no encoder writes
    // that), or the second tables would not fit.
    bool build_table(std::uint32_t* table, std::size_t size, unsigned root, const std::uint8_t* lengths, unsigned n,
        const std::uint32_t* info)
    {
        std::uint16_t count[kMaxBits + 1] = {};
        for (unsigned s = 0; s < n; ++s)
            ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - count[len];
            if (left < 0)
                return false;
        }
        // Symbols in code order: by length, then by value.
        std::uint16_t offset[kMaxBits + 2] = {};
        for (unsigned len = 1; len <= kMaxBits; ++len)
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
        std::uint16_t sorted[288];
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s])
                sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);

        const std::size_t first = std::size_t(1) << root;
        std::fill(table, table + first, kUndefined);
        std::size_t next_free = first;
        std::uint32_t open_prefix = ~0u; // the first-level slot whose second table is being filled
        std::size_t sub_start = 0;
        unsigned sub_bits = 0;
        std::uint32_t code = 0; // the next code of the current length, most significant bit first
        unsigned index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len, code <<= 1) {
            for (; count[len] > 0; --count[len], ++code) {
                std::uint32_t entry = info[sorted[index++]] + (len << 8) + len;
                // The stream holds codes least significant bit first: look-ups index by the
                // code reversed.
                std::uint32_t rev = 0;
                for (unsigned b = 0; b < len; ++b)
                    rev |= ((code >> b) & 1u) << (len - 1 - b);
                if (len <= root) {
                    for (std::size_t k = rev; k < first; k += std::size_t(1) << len)
                        table[k] = entry;
                    continue;
                }
                std::uint32_t prefix = rev & static_cast<std::uint32_t>(first - 1);
                if (prefix != open_prefix) {
                    // A new second table, deep enough for every code that shares this prefix.
                    // Codes sharing it come one after another; count[] holds those not yet
                    // placed, this one included.
                    sub_bits = len - root;
                    int slots = 1 << sub_bits;
                    while (root + sub_bits < kMaxBits) {
                        slots -= count[root + sub_bits];
                        if (slots <= 0)
                            break;
                        ++sub_bits;
                        slots <<= 1;
                    }
                    if (next_free + (std::size_t(1) << sub_bits) > size)
                        return false;
                    sub_start = next_free;
                    next_free += std::size_t(1) << sub_bits;
                    std::fill(table + sub_start, table + next_free, kUndefined);
                    table[prefix]
                        = kSpecial | kLink | (static_cast<std::uint32_t>(sub_start) << 16) | (root + sub_bits);
                    open_prefix = prefix;
                }
                for (std::size_t k = rev >> root; k < (std::size_t(1) << sub_bits); k += std::size_t(1) << (len - root))
                    table[sub_start + k] = entry;
            }
        }
        return true;
    }

    template <std::size_t Size, unsigned Root> struct Table {
        static constexpr unsigned kRoot = Root;
        std::uint32_t entries[Size];
        bool build(const std::uint8_t* lengths, unsigned n, const std::uint32_t* info)
        {
            return build_table(entries, Size, Root, lengths, n, info);
        }
    };
    using LitTable = Table<kLitTableSize, kLitRoot>;
    using DistTable = Table<kDistTableSize, kDistRoot>;
    using CodeLenTable = Table<std::size_t(1) << kCodeLenRoot, kCodeLenRoot>;

    inline std::uint64_t low_bits(std::uint64_t v, unsigned k) { return v & ((std::uint64_t(1) << k) - 1); }

    // The entry for the code at the bottom of the bit buffer.
    template <class T> inline std::uint32_t look_up(const T& t, std::uint64_t bits)
    {
        std::uint32_t e = t.entries[low_bits(bits, T::kRoot)];
        if (e & kLink) [[unlikely]]
            e = t.entries[(e >> 16) + (low_bits(bits, e & 0xFF) >> T::kRoot)];
        return e;
    }

    inline unsigned code_length(std::uint32_t e) { return (e >> 8) & 0xF; }
    inline unsigned drop_bits(std::uint32_t e) { return e & 0xFF; }
    // The value with the extra bits that follow the code added: a length or a distance.
    inline std::size_t value_of(std::uint32_t e, std::uint64_t bits)
    {
        return (e >> 16) + static_cast<std::size_t>(low_bits(bits, drop_bits(e)) >> code_length(e));
    }

    inline std::uint64_t load64(const std::uint8_t* p)
    {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v; // little-endian machines only, as the stream's bit order is
    }

    struct Tables {
        LitTable lit;
        DistTable dist;
        CodeLenTable codelen;
    };

    struct FixedTables {
        LitTable lit;
        DistTable dist;
        FixedTables()
        {
            std::uint8_t l[288];
            std::fill(l, l + 144, 8);
            std::fill(l + 144, l + 256, 9);
            std::fill(l + 256, l + 280, 7);
            std::fill(l + 280, l + 288, 8);
            lit.build(l, 288, kSymbols.lit);
            // Only distances 0 to 29 get a code; 30 and 31 stay undefined.
            std::uint8_t d[30];
            std::fill(d, d + 30, 5);
            dist.build(d, 30, kSymbols.dist);
        }
    };

    // ---- the decoder ----------------------------------------------------------------------
    struct Inflater {
        Inflater(const std::uint8_t* data, std::size_t size, std::size_t limit)
            : in(data)
            , n(size)
            , max_out(limit)
        {
        }

        const std::uint8_t* in;
        std::size_t n;
        std::size_t pos = 0;
        // Bits not yet used, least significant first; cnt of them are valid. Bits above cnt
        // are either zero or the stream's own next bits, so refills may OR them in again.
        std::uint64_t buf = 0;
        unsigned cnt = 0;

        // Output: either a string that grows (inflate) or a fixed buffer handed to a sink
        // whenever it fills (inflate_to); out points at whichever, cap is its usable size.
        std::string* grow = nullptr;
        std::unique_ptr<char[]> fixed;
        char* out = nullptr;
        std::size_t cap = 0;
        std::size_t olen = 0;
        std::size_t max_out;
        Err err = Err::None;
        const InflateSink* sink = nullptr;
        std::size_t flushed = 0;
        Error sink_error;

        // Input read a piece at a time into a buffer of its own (inflate_to from a source); in
        // then points at the buffer, and n counts the bytes in it.
        const InflateSource* source = nullptr;
        std::unique_ptr<std::uint8_t[]> held;
        std::size_t held_cap = 0;
        bool source_ended = false;
        // Bytes before pos kept when the buffer moves on: a stored block gives back the whole
        // bytes still in the bit buffer, at most seven.
        static constexpr std::size_t kKeptBehind = 8;

        static constexpr std::size_t kWindow = 32768;
        static constexpr std::size_t kSinkBuffer = std::size_t(1) << 18;
        static constexpr std::size_t kMaxMatch = 258;
        // Wide copies may write this far past a match's end; the bytes there are overwritten
        // later. The buffers keep that much room beyond cap.
        static constexpr std::size_t kCopySlack = 16;
        // The fast loop writes at most two literals and one match per step.
        static constexpr std::size_t kStepRoom = 2 + kMaxMatch + kCopySlack;

        // ---- input
        // At least 56 valid bits, from eight bytes read at once; the caller makes sure eight
        // bytes remain.
        inline void refill_fast()
        {
            buf |= load64(in + pos) << cnt;
            pos += (63 - cnt) >> 3;
            cnt |= 56;
        }

        // More input from the source, the unused bytes moved to the buffer's start first; false
        // when there is no more (or the source failed: err says which).
        bool more()
        {
            if (!source || source_ended || err != Err::None)
                return false;
            std::size_t from = pos - std::min(pos, kKeptBehind);
            std::memmove(held.get(), held.get() + from, n - from);
            n -= from;
            pos -= from;
            std::size_t before = n;
            while (n < held_cap) {
                auto got = (*source)(reinterpret_cast<char*>(held.get() + n), held_cap - n);
                if (!got) {
                    sink_error = got.error();
                    err = Err::Sink;
                    return false;
                }
                if (*got == 0) {
                    source_ended = true;
                    break;
                }
                n += *got;
            }
            return n > before;
        }

        // Makes k bytes from pos on available where the input has them.
        bool have(std::size_t k)
        {
            while (n - pos < k)
                if (!more())
                    return false;
            return true;
        }

        // As many bits as the input still has, up to 56 or more.
        void refill()
        {
            if (source && pos + 16 > n)
                more();
            if (pos + 8 <= n) {
                refill_fast();
                return;
            }
            while (cnt <= 56 && pos < n) {
                buf |= static_cast<std::uint64_t>(in[pos++]) << cnt;
                cnt += 8;
            }
        }

        void drop(unsigned k)
        {
            buf >>= k;
            cnt -= k;
        }

        bool bits(unsigned k, std::uint32_t& v)
        {
            if (cnt < k) {
                refill();
                if (cnt < k) {
                    if (err == Err::None)
                        err = Err::Truncated;
                    return false;
                }
            }
            v = static_cast<std::uint32_t>(low_bits(buf, k));
            drop(k);
            return true;
        }

        // One code (with its extra bits) decoded with every check: false with err set. The
        // entry stays in e and its bits are dropped unless it is an error.
        template <class T> bool decode(const T& t, std::uint32_t& e)
        {
            refill();
            e = look_up(t, buf);
            if (drop_bits(e) > cnt) {
                if (err == Err::None)
                    err = Err::Truncated;
                return false;
            }
            if ((e & kSpecial) && !(e & kEnd)) {
                err = static_cast<Err>(e >> 16);
                return false;
            }
            return true;
        }

        // ---- output
        bool hand_over(std::size_t keep)
        {
            if (flushed + olen > max_out) {
                err = Err::TooLarge;
                return false;
            }
            if (olen <= keep)
                return true;
            std::size_t give = olen - keep;
            if (auto r = (*sink)(std::string_view(out, give)); !r) {
                sink_error = r.error();
                err = Err::Sink;
                return false;
            }
            std::memmove(out, out + give, keep);
            olen = keep;
            flushed += give;
            return true;
        }

        bool reserve(std::size_t extra)
        {
            if (olen + extra <= cap)
                return true;
            if (flushed + olen + extra > max_out) {
                err = Err::TooLarge;
                return false;
            }
            if (sink) {
                if (!hand_over(kWindow))
                    return false;
                if (olen + extra <= cap)
                    return true;
                err = Err::TooLarge; // cannot happen: the buffer holds a window and a match
                return false;
            }
            // Never much beyond the limit, but a step's room past it, so that output that
            // ends at the limit ends in the fast loop.
            std::size_t want = std::max({ cap * 2, olen + extra, std::size_t(1) << 16 });
            want = std::min(want, std::max(max_out, max_out + kStepRoom));
            grow->resize(want + kCopySlack);
            out = grow->data();
            cap = want;
            return true;
        }

        bool stored()
        {
            // Drop the bits up to the byte boundary and give back the bytes still buffered.
            drop(cnt & 7);
            pos -= cnt / 8;
            buf = 0;
            cnt = 0;
            if (!have(2)) {
                if (err == Err::None)
                    err = Err::StoredTruncated;
                return false;
            }
            std::size_t len = in[pos] | (static_cast<std::size_t>(in[pos + 1]) << 8);
            if (!have(source ? 4 : 4 + len)) {
                if (err == Err::None)
                    err = Err::StoredDataTruncated;
                return false;
            }
            if (!reserve(len))
                return false;
            pos += 4;
            // From a source the block may arrive in pieces.
            while (len > 0) {
                if (pos == n && !more()) {
                    if (err == Err::None)
                        err = Err::StoredDataTruncated;
                    return false;
                }
                std::size_t piece = std::min(len, n - pos);
                std::memcpy(out + olen, in + pos, piece);
                olen += piece;
                pos += piece;
                len -= piece;
            }
            return true;
        }

        // Copies a match of len bytes from d bytes back, in wide steps that may write up to
        // kCopySlack bytes past its end. Each step reads only bytes already final.
        static inline void copy_match(char* o, std::size_t d, std::size_t len)
        {
            const char* from = o - d;
            char* end = o + len;
            if (d >= 16) {
                do {
                    std::memcpy(o, from, 16);
                    o += 16;
                    from += 16;
                } while (o < end);
            } else if (d >= 8) {
                do {
                    std::memcpy(o, from, 8);
                    o += 8;
                    from += 8;
                } while (o < end);
            } else if (d == 1) {
                std::uint64_t v = 0x0101010101010101ull * static_cast<unsigned char>(*from);
                do {
                    std::memcpy(o, &v, 8);
                    o += 8;
                } while (o < end);
            } else {
                // A short period: the first eight bytes one at a time, then eight-byte steps
                // from the nearest whole number of periods at least eight bytes back.
                for (int i = 0; i < 8; ++i)
                    o[i] = from[i];
                std::size_t step = d * ((8 + d - 1) / d);
                for (o += 8; o < end; o += 8)
                    std::memcpy(o, o - step, 8);
            }
        }

        // The blocks' codes until the end-of-block code. Most of the work is the fast loop,
        // which runs while at least 16 input bytes remain and the buffer has room for a step:
        // then no step needs a check of its own. The rest goes one code at a time with every
        // check.
        template <class L, class D> bool codes(const L& lit, const D& dist)
        {
            for (;;) {
                if (pos + 16 <= n && olen + kStepRoom <= cap) {
                    // Locals, so the compiler keeps them in registers.
                    const std::uint8_t* ip = in + pos;
                    const std::uint8_t* const ip_end = in + n - 16;
                    char* op = out + olen;
                    char* const op_end = out + cap - kStepRoom;
                    std::uint64_t b = buf;
                    unsigned c = cnt;
                    auto refill8 = [&] {
                        b |= load64(ip) << c;
                        ip += (63 - c) >> 3;
                        c |= 56;
                    };
                    auto take = [&](unsigned k) {
                        b >>= k;
                        c -= k;
                    };
                    bool ended = false;
                    while (ip <= ip_end && op <= op_end) {
                        // 56 bits at least: three literal codes of up to 15 bits, or a length
                        // (15 + 5 bits) and a distance (15 + 13 bits).
                        refill8();
                        std::uint32_t e = look_up(lit, b);
                        if (e & kLiteral) {
                            *op++ = static_cast<char>(e >> 16);
                            take(drop_bits(e));
                            e = look_up(lit, b);
                            if (e & kLiteral) {
                                *op++ = static_cast<char>(e >> 16);
                                take(drop_bits(e));
                                e = look_up(lit, b);
                                if (e & kLiteral) {
                                    *op++ = static_cast<char>(e >> 16);
                                    take(drop_bits(e));
                                    continue;
                                }
                            }
                            // At most 7 bytes were taken since the check above, so 8 more
                            // are there to read.
                            refill8();
                        }
                        if (e & kSpecial) {
                            if (e & kEnd) {
                                take(drop_bits(e));
                                ended = true;
                            } else {
                                err = static_cast<Err>(e >> 16);
                            }
                            break;
                        }
                        std::size_t len = value_of(e, b);
                        take(drop_bits(e));
                        e = look_up(dist, b);
                        if (e & kSpecial) [[unlikely]] {
                            err = static_cast<Err>(e >> 16);
                            break;
                        }
                        std::size_t d = value_of(e, b);
                        take(drop_bits(e));
                        if (d > static_cast<std::size_t>(op - out)) [[unlikely]] {
                            err = Err::BackReference;
                            break;
                        }
                        copy_match(op, d, len);
                        op += len;
                    }
                    pos = static_cast<std::size_t>(ip - in);
                    olen = static_cast<std::size_t>(op - out);
                    buf = b;
                    cnt = c;
                    if (ended)
                        return true;
                    if (err != Err::None)
                        return false;
                }

                // One code with every check.
                std::uint32_t e;
                if (!decode(lit, e))
                    return false;
                if (e & kLiteral) {
                    drop(drop_bits(e));
                    if (olen >= cap && !reserve(1))
                        return false;
                    out[olen++] = static_cast<char>(e >> 16);
                    continue;
                }
                if (e & kEnd) {
                    drop(drop_bits(e));
                    return true;
                }
                std::size_t len = value_of(e, buf);
                drop(drop_bits(e));
                if (!decode(dist, e))
                    return false;
                std::size_t d = value_of(e, buf);
                drop(drop_bits(e));
                if (d > olen) {
                    err = Err::BackReference;
                    return false;
                }
                if (!reserve(len))
                    return false;
                char* o = out + olen;
                const char* from = o - d;
                if (d >= len)
                    std::memcpy(o, from, len);
                else
                    for (std::size_t i = 0; i < len; ++i)
                        o[i] = from[i];
                olen += len;
            }
        }

        bool dynamic_block(Tables& t)
        {
            static constexpr std::uint8_t kOrder[19]
                = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
            std::uint32_t hlit, hdist, hclen;
            if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen))
                return false;
            hlit += 257;
            hdist += 1;
            hclen += 4;
            std::uint8_t cl[19] = {};
            for (std::uint32_t i = 0; i < hclen; ++i) {
                std::uint32_t v;
                if (!bits(3, v))
                    return false;
                cl[kOrder[i]] = static_cast<std::uint8_t>(v);
            }
            if (!t.codelen.build(cl, 19, kSymbols.codelen)) {
                err = Err::HuffmanCode;
                return false;
            }
            // Room for a repeat that runs past the end: it is cut off there.
            std::uint8_t lengths[288 + 32 + 140] = {};
            std::uint32_t total = hlit + hdist, k = 0;
            while (k < total) {
                std::uint32_t e;
                if (!decode(t.codelen, e))
                    return false;
                drop(drop_bits(e));
                unsigned sym = e >> 16;
                if (sym < 16) {
                    lengths[k++] = static_cast<std::uint8_t>(sym);
                    continue;
                }
                std::uint32_t rep, v = 0;
                std::uint8_t val = 0;
                if (sym == 16) {
                    if (k == 0) {
                        err = Err::RepeatNoPrevious;
                        return false;
                    }
                    if (!bits(2, v))
                        return false;
                    rep = 3 + v;
                    val = lengths[k - 1];
                } else if (sym == 17) {
                    if (!bits(3, v))
                        return false;
                    rep = 3 + v;
                } else if (sym == 18) {
                    if (!bits(7, v))
                        return false;
                    rep = 11 + v;
                } else {
                    err = Err::CodeLengthSymbol;
                    return false;
                }
                while (rep--)
                    lengths[k++] = val;
            }
            if (!t.lit.build(lengths, hlit, kSymbols.lit) || !t.dist.build(lengths + hlit, hdist, kSymbols.dist)) {
                err = Err::HuffmanCode;
                return false;
            }
            return codes(t.lit, t.dist);
        }
    };

    // Block after block until the final one; false when the stream is broken (the reason in
    // f.err).
    bool run(Inflater& f)
    {
        static const FixedTables fixed;
        std::unique_ptr<Tables> tables;
        for (;;) {
            std::uint32_t final_bit, type;
            bool ok = f.bits(1, final_bit) && f.bits(2, type);
            if (ok) {
                if (type == 0) {
                    ok = f.stored();
                } else if (type == 1) {
                    ok = f.codes(fixed.lit, fixed.dist);
                } else if (type == 2) {
                    if (!tables)
                        tables = std::make_unique_for_overwrite<Tables>();
                    ok = f.dynamic_block(*tables);
                } else {
                    f.err = Err::BlockType;
                    ok = false;
                }
            }
            if (!ok)
                return false;
            if (final_bit)
                return true;
        }
    }
}

namespace {
    Result<std::size_t> inflate_into_sink(Inflater& f, const InflateSink& sink)
    {
        std::size_t max_out = f.max_out;
        f.sink = &sink;
        // A buffer for the whole output where that is small; otherwise a quarter megabyte handed
        // over whenever it fills. Either way one extra step fits, so a member that stops at its stated
        // size ends in the fast loop. Never read before written, so never cleared.
        f.cap = std::min(max_out, Inflater::kSinkBuffer) + Inflater::kStepRoom;
        f.fixed.reset(new char[f.cap + Inflater::kCopySlack]);
        f.out = f.fixed.get();
        if (!run(f) || !f.hand_over(0))
            return fail(f.err == Err::Sink ? f.sink_error.message : std::string(err_text(f.err)));
        return f.flushed;
    }
}

Result<std::size_t> inflate_to(
    const unsigned char* data, std::size_t size, std::size_t max_out, const InflateSink& sink)
{
    Inflater f(data, size, max_out);
    return inflate_into_sink(f, sink);
}

Result<std::size_t> inflate_to(
    const InflateSource& source, std::size_t max_out, const InflateSink& sink, std::size_t buffer_size)
{
    Inflater f(nullptr, 0, max_out);
    f.source = &source;
    f.held_cap = std::max<std::size_t>(buffer_size, 64);
    // Eight bytes past the end are read by the wide loads and never used.
    f.held.reset(new std::uint8_t[f.held_cap + 8]());
    f.in = f.held.get();
    f.more();
    if (f.err != Err::None)
        return fail(f.sink_error.message);
    return inflate_into_sink(f, sink);
}

Result<std::string> inflate(const unsigned char* data, std::size_t size, std::size_t max_out, std::size_t size_hint)
{
    std::string out;
    Inflater f(data, size, max_out);
    f.grow = &out;
    std::size_t want = std::min(size_hint, max_out);
    if (want > 0)
        want = std::max(want, want + Inflater::kStepRoom);
    out.resize(want + Inflater::kCopySlack);
    f.out = out.data();
    f.cap = want;
    if (!run(f))
        return fail(err_text(f.err));
    if (f.olen > max_out)
        return fail(err_text(Err::TooLarge));
    out.resize(f.olen);
    return out;
}

} // namespace qv::files
