#include "files/inflate.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace qv::files {

namespace {
    constexpr int kMaxBits = 15;
    constexpr int kFastBits = 10;

    // Decoder errors travel as these codes; the texts are fixed.
    enum class Err {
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
        Sink,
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

    // Canonical Huffman code: counts per length and symbols ordered by (length, value), as
    // RFC 1951 assigns them, plus a lookup table for codes of up to kFastBits bits. Longer
    // codes and the last bits of the input are decoded one bit at a time from the counts.
    struct Huffman {
        std::array<std::uint16_t, kMaxBits + 1> count {};
        std::array<std::uint16_t, 320> symbol {};
        std::array<std::uint16_t, 1 << kFastBits> fast {}; // (length << 9) | symbol; 0 = use the slow path

        void build(const std::uint8_t* lengths, int n)
        {
            count.fill(0);
            fast.fill(0);
            for (int s = 0; s < n; ++s)
                ++count[lengths[s]];
            count[0] = 0;
            std::array<std::uint16_t, kMaxBits + 2> offs {};
            for (int len = 1; len <= kMaxBits; ++len)
                offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
            std::array<std::uint32_t, kMaxBits + 1> next {};
            std::uint32_t code = 0;
            for (int len = 1; len <= kMaxBits; ++len) {
                code = (code + count[len - 1]) << 1;
                next[len] = code;
            }
            for (int s = 0; s < n; ++s) {
                int len = lengths[s];
                if (!len)
                    continue;
                symbol[offs[len]++] = static_cast<std::uint16_t>(s);
                std::uint32_t c = next[len]++;
                if (len > kFastBits || c >= (1u << len))
                    continue;
                std::uint32_t rev = 0;
                for (int b = 0; b < len; ++b)
                    rev |= ((c >> b) & 1u) << (len - 1 - b);
                for (std::uint32_t k = rev; k < (1u << kFastBits); k += 1u << len)
                    fast[k] = static_cast<std::uint16_t>((len << 9) | s);
            }
        }
    };

    struct Inflater {
        const std::uint8_t* in;
        std::size_t n;
        std::size_t pos = 0;
        std::uint64_t buf = 0;
        unsigned cnt = 0;
        std::string out;
        std::size_t olen = 0;
        std::size_t max_out;
        Err err = Err::None;
        // With a sink, everything but the last window is handed over whenever the buffer fills,
        // so memory stays bounded however large the output.
        const InflateSink* sink = nullptr;
        std::size_t flushed = 0;
        Error sink_error;

        static constexpr std::size_t kWindow = 32768;
        static constexpr std::size_t kSinkBuffer = std::size_t(1) << 20;

        bool hand_over(std::size_t keep)
        {
            // Literals fill the buffer without asking reserve, so the limit is checked here,
            // before anything beyond it reaches the sink.
            if (flushed + olen > max_out) {
                err = Err::TooLarge;
                return false;
            }
            if (olen <= keep)
                return true;
            std::size_t give = olen - keep;
            if (auto r = (*sink)(std::string_view(out.data(), give)); !r) {
                sink_error = r.error();
                err = Err::Sink;
                return false;
            }
            std::memmove(out.data(), out.data() + give, keep);
            olen = keep;
            flushed += give;
            return true;
        }

        void refill()
        {
            if (pos + 8 <= n) {
                std::uint64_t v;
                std::memcpy(&v, in + pos, 8);
                buf |= v << cnt;
                pos += (63 - cnt) >> 3;
                cnt |= 56;
                return;
            }
            while (cnt <= 56 && pos < n) {
                buf |= static_cast<std::uint64_t>(in[pos++]) << cnt;
                cnt += 8;
            }
        }

        bool bits(unsigned k, std::uint32_t& v)
        {
            if (cnt < k) {
                refill();
                if (cnt < k) {
                    err = Err::Truncated;
                    return false;
                }
            }
            v = static_cast<std::uint32_t>(buf & ((1ull << k) - 1));
            buf >>= k;
            cnt -= k;
            return true;
        }

        // Returns the symbol, or -1 with err set.
        inline int decode(const Huffman& h)
        {
            if (cnt < kMaxBits)
                refill();
            if (cnt >= kFastBits) {
                std::uint16_t e = h.fast[buf & ((1u << kFastBits) - 1)];
                if (e) {
                    unsigned len = e >> 9;
                    buf >>= len;
                    cnt -= len;
                    return e & 511;
                }
            }
            int code = 0, first = 0, index = 0;
            for (int len = 1; len <= kMaxBits; ++len) {
                if (cnt == 0) {
                    refill();
                    if (cnt == 0) {
                        err = Err::Truncated;
                        return -1;
                    }
                }
                code |= static_cast<int>(buf & 1);
                buf >>= 1;
                --cnt;
                int c = h.count[len];
                if (code - c < first)
                    return h.symbol[index + (code - first)];
                index += c;
                first += c;
                first <<= 1;
                code <<= 1;
            }
            err = Err::HuffmanCode;
            return -1;
        }

        bool reserve(std::size_t extra)
        {
            if (olen + extra <= out.size())
                return true;
            if (flushed + olen + extra > max_out) {
                err = Err::TooLarge;
                return false;
            }
            if (sink) {
                if (!hand_over(kWindow))
                    return false;
                if (olen + extra <= out.size())
                    return true;
            }
            std::size_t want = std::max(out.size() * 2, olen + extra);
            want = std::max<std::size_t>(want, 1 << 16);
            if (!sink && want > max_out)
                want = max_out;
            out.resize(want);
            return true;
        }

        bool stored()
        {
            // Drop the bits up to the byte boundary and give back the bytes still buffered.
            unsigned skip = cnt & 7;
            buf >>= skip;
            cnt -= skip;
            pos -= cnt / 8;
            buf = 0;
            cnt = 0;
            if (pos + 2 > n) {
                err = Err::StoredTruncated;
                return false;
            }
            std::size_t len = in[pos] | (static_cast<std::size_t>(in[pos + 1]) << 8);
            if (pos + 4 + len > n) {
                err = Err::StoredDataTruncated;
                return false;
            }
            if (!reserve(len))
                return false;
            std::memcpy(out.data() + olen, in + pos + 4, len);
            olen += len;
            pos += 4 + len;
            return true;
        }

        static constexpr std::size_t kMaxMatch = 258;
        static constexpr std::size_t kCopySlack = 8;

        // Copies a match of len bytes from d bytes back; may write up to kCopySlack bytes past
        // the match (they are overwritten later), so only where that much room remains.
        static inline void copy_match(char* o, std::size_t d, std::size_t len)
        {
            const char* from = o - d;
            if (d >= kCopySlack) {
                // Each eight-byte step reads only bytes already written.
                for (std::size_t i = 0; i < len; i += 8)
                    std::memcpy(o + i, from + i, 8);
            } else if (d == 1) {
                std::memset(o, *from, len);
            } else {
                for (std::size_t i = 0; i < len; ++i)
                    o[i] = from[i];
            }
        }

        bool codes(const Huffman& lit, const Huffman& dist)
        {
            static constexpr std::uint16_t kLenBase[29] = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35,
                43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
            static constexpr std::uint8_t kLenExtra[29]
                = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
            static constexpr std::uint16_t kDistBase[30] = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577 };
            static constexpr std::uint8_t kDistExtra[30]
                = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
            for (;;) {
                // Fast path: with eight input bytes at hand and room for the longest match
                // (plus the slack the wide copy may overwrite), no step below needs a check of
                // its own. A refill leaves at least 56 bits, and without one at least 48 stay:
                // enough for a length code with its extra bits (20) and a distance code with
                // its extra bits (28).
                while (pos + 8 <= n && olen + kMaxMatch + kCopySlack <= out.size()) {
                    if (cnt < 48)
                        refill();
                    std::uint16_t e = lit.fast[buf & ((1u << kFastBits) - 1)];
                    if (!e)
                        break; // a long code: the careful path below decodes it
                    unsigned clen = e >> 9;
                    int fsym = e & 511;
                    if (fsym < 256) {
                        buf >>= clen;
                        cnt -= clen;
                        out[olen++] = static_cast<char>(fsym);
                        continue;
                    }
                    if (fsym == 256 || fsym - 257 >= 29)
                        break; // the end of the block, or an error, reported below
                    buf >>= clen;
                    cnt -= clen;
                    int ls = fsym - 257;
                    unsigned lx = kLenExtra[ls];
                    std::size_t flen = kLenBase[ls] + static_cast<std::size_t>(buf & ((1u << lx) - 1));
                    buf >>= lx;
                    cnt -= lx;
                    int ds;
                    std::uint16_t de = dist.fast[buf & ((1u << kFastBits) - 1)];
                    if (de) {
                        unsigned dl = de >> 9;
                        buf >>= dl;
                        cnt -= dl;
                        ds = de & 511;
                    } else {
                        ds = decode(dist);
                        if (ds < 0)
                            return false;
                    }
                    if (ds >= 30) {
                        err = Err::DistanceSymbol;
                        return false;
                    }
                    unsigned dx = kDistExtra[ds];
                    if (cnt < dx) {
                        refill();
                        if (cnt < dx) {
                            err = Err::Truncated;
                            return false;
                        }
                    }
                    std::size_t d = kDistBase[ds] + static_cast<std::size_t>(buf & ((1u << dx) - 1));
                    buf >>= dx;
                    cnt -= dx;
                    if (d > olen) {
                        err = Err::BackReference;
                        return false;
                    }
                    copy_match(out.data() + olen, d, flen);
                    olen += flen;
                }
                int sym = decode(lit);
                if (sym < 0)
                    return false;
                if (sym < 256) {
                    if (olen >= out.size() && !reserve(1))
                        return false;
                    out[olen++] = static_cast<char>(sym);
                    continue;
                }
                if (sym == 256)
                    return true;
                sym -= 257;
                if (sym >= 29) {
                    err = Err::LengthSymbol;
                    return false;
                }
                std::uint32_t extra = 0;
                if (kLenExtra[sym] && !bits(kLenExtra[sym], extra))
                    return false;
                std::size_t len = kLenBase[sym] + extra;
                int ds = decode(dist);
                if (ds < 0)
                    return false;
                if (ds >= 30) {
                    err = Err::DistanceSymbol;
                    return false;
                }
                extra = 0;
                if (kDistExtra[ds] && !bits(kDistExtra[ds], extra))
                    return false;
                std::size_t d = kDistBase[ds] + extra;
                if (d > olen) {
                    err = Err::BackReference;
                    return false;
                }
                if (!reserve(len))
                    return false;
                char* o = out.data() + olen;
                const char* from = o - d;
                if (d >= len)
                    std::memcpy(o, from, len);
                else
                    for (std::size_t i = 0; i < len; ++i)
                        o[i] = from[i];
                olen += len;
            }
        }

        bool dynamic_block(Huffman& lit, Huffman& dist)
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
            Huffman clh;
            clh.build(cl, 19);
            std::uint8_t lengths[288 + 32 + 140] = {};
            std::uint32_t total = hlit + hdist, k = 0;
            while (k < total) {
                int sym = decode(clh);
                if (sym < 0)
                    return false;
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
            lit.build(lengths, static_cast<int>(hlit));
            dist.build(lengths + hlit, static_cast<int>(hdist));
            return codes(lit, dist);
        }
    };

    struct FixedTables {
        Huffman lit, dist;
        FixedTables()
        {
            std::uint8_t l[288];
            for (int i = 0; i < 144; ++i)
                l[i] = 8;
            for (int i = 144; i < 256; ++i)
                l[i] = 9;
            for (int i = 256; i < 280; ++i)
                l[i] = 7;
            for (int i = 280; i < 288; ++i)
                l[i] = 8;
            lit.build(l, 288);
            std::uint8_t d[30];
            for (auto& x : d)
                x = 5;
            dist.build(d, 30);
        }
    };
}

namespace {
    // Block after block until the final one; false when the stream is broken (the reason in
    // f.err).
    bool run(Inflater& f)
    {
        static const FixedTables fixed;
        Huffman lit, dist;
        for (;;) {
            std::uint32_t final_bit, type;
            bool ok = f.bits(1, final_bit) && f.bits(2, type);
            if (ok) {
                if (type == 0)
                    ok = f.stored();
                else if (type == 1)
                    ok = f.codes(fixed.lit, fixed.dist);
                else if (type == 2)
                    ok = f.dynamic_block(lit, dist);
                else {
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

Result<std::size_t> inflate_to(
    const unsigned char* data, std::size_t size, std::size_t max_out, const InflateSink& sink)
{
    Inflater f { data, size };
    f.max_out = max_out;
    f.sink = &sink;
    f.out.resize(Inflater::kSinkBuffer);
    if (!run(f) || !f.hand_over(0))
        return fail(f.err == Err::Sink ? f.sink_error.message : std::string(err_text(f.err)));
    return f.flushed;
}

Result<std::string> inflate(const unsigned char* data, std::size_t size, std::size_t max_out, std::size_t size_hint)
{
    Inflater f { data, size };
    f.max_out = max_out;
    f.out.resize(std::min(size_hint, max_out));
    if (!run(f))
        return fail(err_text(f.err));
    f.out.resize(f.olen);
    return std::move(f.out);
}

} // namespace qv::files
