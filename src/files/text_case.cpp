#include "files/text_case.hpp"

#include "core/fs.hpp"

#include <cstdint>
#include <cstring>
#include <glib.h>
#include <span>

namespace qv::files {

bool lower_ascii_in_place(std::string& s)
{
    // Eight bytes at a time: find the bytes 'A'..'Z' with carry-free arithmetic on the low
    // seven bits and set their 0x20 bit.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    std::uint64_t seen = 0;
    std::size_t i = 0, n = s.size();
    char* p = s.data();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        seen |= w;
        std::uint64_t low7 = w & ~kHigh;
        std::uint64_t ge_a = low7 + (0x80 - 'A') * kOnes;
        std::uint64_t gt_z = low7 + (0x7F - 'Z') * kOnes;
        std::uint64_t upper = ge_a & ~gt_z & ~w & kHigh;
        w |= upper >> 2;
        std::memcpy(p + i, &w, 8);
    }
    bool ascii = (seen & kHigh) == 0;
    for (auto& ch : std::span(p + i, n - i)) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z')
            ch = static_cast<char>(c + 32);
        else if (c >= 0x80)
            ascii = false;
    }
    return ascii;
}

std::string lower_text(std::string_view s)
{
    std::string out(s);
    if (lower_ascii_in_place(out))
        return out;
    // The default mapping character by character: the same in every locale, and a final sigma
    // lowers like any other (names are compared, not words).
    std::string valid = to_valid_utf8(s);
    out.clear();
    out.reserve(valid.size());
    const char* end = valid.data() + valid.size();
    for (const char* p = valid.data(); p < end; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c == 0x130) { // LATIN CAPITAL LETTER I WITH DOT ABOVE lowers to two characters
            out += "i\xCC\x87";
            continue;
        }
        char buf[6];
        out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), buf)));
    }
    return out;
}

} // namespace qv::files
