#include "files/crc32.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv::files {

namespace {
    constexpr std::uint32_t kPoly = 0xEDB88320u; // reflected

    // Sixteen tables: the slicing method handles sixteen bytes per step.
    struct CrcTables {
        std::array<std::array<std::uint32_t, 256>, 16> t {};
        constexpr CrcTables()
        {
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
                t[0][i] = c;
            }
            for (std::uint32_t i = 0; i < 256; ++i)
                for (int s = 1; s < 16; ++s)
                    t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
        }
    };
    constexpr CrcTables kTables;

    // The running state (already inverted) over len bytes.
    std::uint32_t crc_tables(std::uint32_t crc, const unsigned char* p, std::size_t len)
    {
        const auto& t = kTables.t;
        while (len >= 16) {
            std::uint32_t a, b, c, d;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + 4, 4);
            std::memcpy(&c, p + 8, 4);
            std::memcpy(&d, p + 12, 4);
            a ^= crc;
            crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF]
                ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF]
                ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF]
                ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
            p += 16;
            len -= 16;
        }
        while (len--)
            crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
        return crc;
    }

#if defined(__x86_64__)
    // Folding with carry-less multiplication: four 128-bit lanes are each multiplied forward
    // past the data that follows them and added into it, 64 bytes per step; the lanes are then
    // folded into one, and the last 16 bytes and the tail go through the tables. A lane that
    // lies n bits before the data it is added to is multiplied by x^n mod P in the reflected
    // form carry-less multiplication wants, one constant per 64-bit half.
    constexpr std::uint64_t x_pow_mod(unsigned e)
    {
        // x^e mod P, P = x^32 + 0x04C11DB7 (normal bit order), then reflected and shifted
        // once more for the product's reflected alignment.
        std::uint64_t r = 1;
        for (unsigned i = 0; i < e; ++i) {
            r <<= 1;
            if (r & (1ull << 32))
                r ^= 0x104C11DB7ull;
        }
        std::uint64_t rev = 0;
        for (int b = 0; b < 32; ++b)
            rev |= ((r >> b) & 1) << (31 - b);
        return rev << 1;
    }
    constexpr std::uint64_t kFold4Lo = x_pow_mod(4 * 128 + 32), kFold4Hi = x_pow_mod(4 * 128 - 32);
    constexpr std::uint64_t kFold1Lo = x_pow_mod(128 + 32), kFold1Hi = x_pow_mod(128 - 32);

    __attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next)
    {
        __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
        __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
        return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
    }

    // len >= 64.
    __attribute__((target("pclmul,sse4.1"))) std::uint32_t crc_clmul(
        std::uint32_t crc, const unsigned char* p, std::size_t len)
    {
        auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
        __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
        __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
        p += 64;
        len -= 64;
        const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Hi), static_cast<long long>(kFold4Lo));
        while (len >= 64) {
            x0 = fold(x0, k4, load(p));
            x1 = fold(x1, k4, load(p + 16));
            x2 = fold(x2, k4, load(p + 32));
            x3 = fold(x3, k4, load(p + 48));
            p += 64;
            len -= 64;
        }
        const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
        __m128i x = fold(fold(fold(x0, k1, x1), k1, x2), k1, x3);
        while (len >= 16) {
            x = fold(x, k1, load(p));
            p += 16;
            len -= 16;
        }
        // What is left has the same remainder as the 16 bytes of x followed by the tail.
        unsigned char rest[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
        return crc_tables(crc_tables(0, rest, 16), p, len);
    }

    bool has_clmul()
    {
        static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        return yes;
    }
#endif
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* p, std::size_t len)
{
    crc = ~crc;
#if defined(__x86_64__)
    if (len >= 64 && has_clmul())
        return ~crc_clmul(crc, p, len);
#endif
    return ~crc_tables(crc, p, len);
}

} // namespace qv::files
